/*
 * Decides whether a finished run gets a fallback reply. When no assistant message shows non-blank
 * text or thinking, it picks one of three configured texts by why the run ended, appends that text
 * as an assistant message and returns it. The choice first scans tool results, newest first, for a
 * blocked-call record.
 */
#include "cli-core/handler/agent/final_reply_fallback.h"

#include <nlohmann/json.hpp>
#include <ranges>

#include "platform/unicode.h"

namespace cli_core::agent {

namespace {

// Joins every block of type Block in the message through the member pointer and checks that the
// join is not all white space; for example, text blocks " " and "\n" count as nothing.
template <typename Block, typename Field>
bool has_visible(const ai::AssistantMessage& message, Field field) {
    std::string joined;
    for (const auto& block : message.content) {
        if (const auto* typed = std::get_if<Block>(&block)) joined += typed->*field;
    }
    return !platform::trim_white_space(joined).empty();
}

bool has_answer(const std::vector<ai::Message>& messages) {
    // One assistant message with visible text or thinking anywhere in the conversation is enough
    // to skip the fallback.
    return std::ranges::any_of(messages, [](const ai::Message& message) {
        const auto* assistant = std::get_if<ai::AssistantMessage>(&message);
        return assistant != nullptr &&
               (has_visible<ai::TextBlock>(*assistant, &ai::TextBlock::text) ||
                has_visible<ai::ThinkingBlock>(*assistant, &ai::ThinkingBlock::thinking));
    });
}

// The source of a blocked-call record, when `content` is one. A blocked call's record
// is stored as a list of text blocks, so a list is read through its text as well.
std::optional<std::string> blocked_source(const ai::ToolResultContent& content) {
    // Parses without exceptions: text that is not JSON gives a discarded value, which is not an
    // object.
    nlohmann::json record = nlohmann::json::parse(content.as_text(), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    auto kind = record.find("kind");
    auto source = record.find("source");
    // kind must equal the string "tool_blocked" and source must be a string; anything else is not
    // a blocked record.
    if (kind == record.end() || *kind != "tool_blocked") return std::nullopt;
    if (source == record.end() || !source->is_string()) return std::nullopt;
    return source->get<std::string>();
}

std::optional<std::string> latest_refusal_source(const std::vector<ai::Message>& messages) {
    // Walks newest message first; the first blocked record found, the newest, decides, and within
    // one message the earliest matching block wins.
    for (const ai::Message& message : std::views::reverse(messages)) {
        const auto* user = std::get_if<ai::UserMessage>(&message);
        if (user == nullptr) continue;
        const auto* blocks = std::get_if<std::vector<ai::UserContentBlock>>(&user->content);
        if (blocks == nullptr) continue;
        for (const auto& block : *blocks) {
            const auto* result = std::get_if<ai::ToolResultUserBlock>(&block);
            if (result == nullptr) continue;
            if (auto source = blocked_source(result->content)) return source;
        }
    }
    return std::nullopt;
}

const std::optional<std::string>& chosen_text(const std::vector<ai::Message>& messages,
                                              ::agent::AgentEndReason reason,
                                              const FinalReplyFallbackParams& params) {
    // An explicit human deny wins over the end reason even when its text is absent, and then there
    // is no fallback at all.
    if (latest_refusal_source(messages) == "explicit_human_deny") {
        return params.blocked_explicit_reply;
    }
    // max_turns picks the max-turns text; every other reason, error included, picks the
    // empty-reply text.
    return reason == ::agent::AgentEndReason::max_turns ? params.max_turns_reply
                                                        : params.empty_reply;
}

}  // namespace

std::optional<ai::AssistantMessage> maybe_append_final_reply_fallback(
    std::vector<ai::Message>& messages, ::agent::AgentEndReason reason,
    const FinalReplyFallbackParams& params) {
    if (has_answer(messages)) return std::nullopt;
    const std::optional<std::string>& text = chosen_text(messages, reason, params);
    if (!text) return std::nullopt;
    // A single text block with stop reason EndTurn; the third field is left empty.
    ai::AssistantMessage reply{{ai::TextBlock{*text}}, ai::StopReason::EndTurn, std::nullopt};
    // One copy goes into messages, and the returned copy lets the caller send and record it.
    messages.emplace_back(reply);
    return reply;
}

}  // namespace cli_core::agent
