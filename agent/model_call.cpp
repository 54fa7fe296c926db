/*
 * Runs the model request of one turn. The JSON tool schemas are turned into typed schemas, and the
 * request is wrapped in a retry call that forwards stream progress to the run's sink. Printed tool
 * calls in the reply are then recovered as structured calls. call_llm_with_overflow_recovery goes
 * through send, which picks either the plain history or the final-reply retry messages. On an
 * overflow error with a compaction config, it compacts the state, applies the result and sends
 * exactly once more, and the state changes only on that path.
 */
#include "agent/model_call.h"

#include "agent/printed_tool_calls.h"
#include "agent/system_prompt.h"
#include "agent/turn_policy.h"
#include "ai/retry.h"
#include "compaction/token_estimate.h"

namespace agent {

namespace {

// std::get assumes that any item which is not text, thinking, call start or use start holds a
// ToolInputDelta.
AgentEvent progress_event(const ai::StreamEvent& item) {
    if (const auto* e = std::get_if<ai::TextDelta>(&item)) return event::TextDelta{e->text};
    if (const auto* e = std::get_if<ai::ThinkingDelta>(&item)) return event::ThinkingDelta{e->text};
    if (const auto* e = std::get_if<ai::ToolCallStart>(&item)) return event::ToolCallStart{e->id};
    if (const auto* e = std::get_if<ai::ToolUseStart>(&item)) {
        return event::ToolUseStart{e->id, e->name};
    }
    const auto& e = std::get<ai::ToolInputDelta>(item);
    return event::ToolInputDelta{e.id, e.partial_json};
}

// Stops at the first schema that fails to read, so one bad schema fails the whole request before
// anything is sent.
std::expected<std::vector<ai::ToolSchema>, std::string> read_schemas(
    const std::vector<nlohmann::json>& values) {
    std::vector<ai::ToolSchema> schemas;
    schemas.reserve(values.size());
    for (const auto& value : values) {
        auto schema = ai::read_tool_schema(value);
        if (!schema)
            return std::unexpected("tool schema should be valid ToolSchema: " + schema.error());
        schemas.push_back(std::move(*schema));
    }
    return schemas;
}

// Without a final-reply prompt the history goes out as it stands; with one,
// final_reply_retry_messages builds the message list that carries it.
std::expected<ai::AssistantMessage, std::string> send(
    const ModelRequest& request, const ConversationState& state,
    const std::vector<nlohmann::json>& tool_schemas,
    std::optional<std::string_view> final_reply_prompt) {
    if (!final_reply_prompt) {
        return stream_llm_response(request, state.system_prompt, state.history, tool_schemas);
    }
    return stream_llm_response(request, state.system_prompt,
                               final_reply_retry_messages(state.history, *final_reply_prompt),
                               tool_schemas);
}

}  // namespace

std::expected<ai::AssistantMessage, std::string> stream_llm_response(
    const ModelRequest& request, const std::string& system_prompt,
    const std::vector<ai::Message>& messages, const std::vector<nlohmann::json>& tool_schemas) {
    auto schemas = read_schemas(tool_schemas);
    if (!schemas) return std::unexpected(std::move(schemas.error()));
    // The prompt is held as an optional because both the retry policy and StreamOptions take it in
    // that form.
    std::optional<std::string> prompt = system_prompt;
    // The policy is resolved while the schemas are still in place, before they are moved into
    // tools below.
    ai::retry::RetryPolicy policy = ai::retry::resolve_retry_policy(prompt, messages, *schemas);
    std::optional<std::vector<ai::ToolSchema>> tools;
    // An empty schema list leaves tools unset, so the request carries no tools at all.
    if (!schemas->empty()) tools = std::move(*schemas);
    ai::retry::ModelCall call{
        request.provider,
        [&] {
            return ai::StreamOptions{.model = std::string(request.model),
                                     .messages = messages,
                                     .system_prompt = prompt,
                                     .tools = tools,
                                     .thinking_budget = request.thinking_budget};
        },
        [&](const ai::StreamEvent& item) { request.sink(progress_event(item)); },
        request.cancel,
        policy,
    };
    auto reply = ai::retry::run_model_call(call);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A successful reply still passes through normalization, which may turn printed markup into
    // tool_use blocks and change the stop reason.
    return normalize_assistant_tool_calls(std::move(*reply));
}

std::expected<ai::AssistantMessage, std::string> call_llm_with_overflow_recovery(
    const ModelRequest& request, ConversationState& state, const OverflowRecovery& recovery,
    const std::vector<nlohmann::json>& tool_schemas,
    std::optional<std::string_view> final_reply_prompt) {
    auto reply = send(request, state, tool_schemas, final_reply_prompt);
    // A success, a missing config or any error that is not a context overflow is returned at once;
    // only an overflow with a config goes on to compaction.
    if (reply || recovery.config == nullptr || !compaction::is_context_overflow(reply.error())) {
        return reply;
    }
    // If compaction fails, its text gets the overflow prefix and the state is left untouched.
    auto compacted = run_compaction(state, recovery.base_prompt, *recovery.config);
    if (!compacted) {
        return std::unexpected("Context overflow and compaction failed: " + compacted.error());
    }
    // The prompt is rebuilt from the base prompt and base_tools, and an Overflow compaction event
    // is emitted.
    apply_compaction_result(std::move(*compacted), state, recovery.base_prompt, recovery.base_tools,
                            request.sink, CompactionReason::Overflow);
    // The second result is returned as it is, even another overflow, so recovery runs at most once
    // per call.
    return send(request, state, tool_schemas, final_reply_prompt);
}

}  // namespace agent
