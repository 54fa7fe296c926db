/*
 * Builds what each request carries besides the history, and applies compaction results to a run.
 * build_system_prompt adds each tool's snippet and guidelines to the base prompt.
 * make_compaction_config turns the run's compaction settings into the library's, with fixed limits
 * on kept turns and tool output. run_compaction reads the state's summary record.
 * apply_compaction_result then updates the summarized count, the record, the prompt and the
 * history, in that order, before emitting the event.
 */
#include "agent/system_prompt.h"

#include "compaction/summary_prompt.h"

namespace agent {

// For example, base "B" with tool ls, snippet "lists" and guideline "g" gives "B\n\n# Tool
// guidelines\n- ls: lists\n  - g". Guidelines are listed even when a tool has no snippet.
std::string build_system_prompt(std::string_view base_prompt, const std::vector<ToolPtr>& tools) {
    std::vector<std::string> lines;
    for (const auto& tool : tools) {
        if (auto snippet = tool->prompt_snippet()) {
            lines.push_back("- " + std::string(tool->name()) + ": " + *snippet);
        }
        if (auto guidelines = tool->prompt_guidelines()) {
            for (const auto& guideline : *guidelines) lines.push_back("  - " + guideline);
        }
    }
    std::string prompt(base_prompt);
    if (lines.empty()) return prompt;
    prompt += "\n\n# Tool guidelines\n";
    // Lines are joined with newlines, with no trailing newline.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) prompt += '\n';
        prompt += lines[i];
    }
    return prompt;
}

std::vector<nlohmann::json> build_tool_schemas(const std::vector<ToolPtr>& tools) {
    std::vector<nlohmann::json> schemas;
    schemas.reserve(tools.size());
    for (const auto& tool : tools) schemas.push_back(tools::tool_to_schema(*tool));
    return schemas;
}

// Discovered names that are not in the deferred map are skipped without error.
std::vector<ToolPtr> build_turn_visible_tools(const std::vector<ToolPtr>& base_tools,
                                              const ToolMap& deferred_tools,
                                              const std::vector<std::string>& discovered) {
    std::vector<ToolPtr> visible = base_tools;
    for (const auto& name : discovered) {
        if (auto found = deferred_tools.find(name); found != deferred_tools.end()) {
            visible.push_back(found->second);
        }
    }
    return visible;
}

compaction::CompactionConfig make_compaction_config(const AgentCompactionConfig& config) {
    // The kept user turns and the tool-result limits are fixed here. Only the window, reserve,
    // keep-recent and enabled settings come from the run.
    return compaction::CompactionConfig{
        .summarizer = config.summarizer,
        .keep_user_turns = 2,
        .tool_result_max_bytes = 4000,
        .tool_result_preview_chars = 200,
        .context_window = config.context_window,
        .reserve_tokens = config.reserve_tokens,
        .keep_recent_tokens = config.keep_recent_tokens,
        .enabled = config.enabled,
    };
}

bool check_compaction_threshold(const std::vector<ai::Message>& history,
                                const AgentCompactionConfig& config,
                                const std::optional<ai::TokenUsage>& usage) {
    return compaction::check_threshold(history, make_compaction_config(config), usage);
}

std::expected<compaction::CompactionResult, std::string> run_compaction(
    const ConversationState& state, std::string_view base_prompt,
    const AgentCompactionConfig& config) {
    // Null when the state holds no summary record.
    const compaction::CompactionData* previous =
        state.summary_record ? &*state.summary_record : nullptr;
    return compaction::compact(state.history, base_prompt, previous,
                               make_compaction_config(config));
}

void apply_compaction_result(compaction::CompactionResult result, ConversationState& state,
                             std::string_view base_prompt, const std::vector<ToolPtr>& prompt_tools,
                             const EventSink& sink, CompactionReason reason) {
    // The event is built before result is consumed, because recent_messages is moved into the
    // history below.
    event::Compaction compaction_event{reason, result.compacted_count,
                                       result.recent_messages.size()};
    // The count and record change only when something was folded. The new record covers 0
    // messages, since the new history starts after the cut.
    if (result.compacted_count > 0) {
        state.summarized_message_count += result.compacted_count;
        // The new history begins at the cut, so the summary covers none of it.
        state.summary_record = compaction::CompactionData{result.summary, 0, std::nullopt};
    }
    // The prompt is always rebuilt from the base, so an earlier summary is replaced rather than
    // stacked; a summary is injected only when it is non-empty.
    state.system_prompt = build_system_prompt(base_prompt, prompt_tools);
    if (!result.summary.empty()) {
        state.system_prompt =
            compaction::inject_summary_into_prompt(state.system_prompt, result.summary);
    }
    state.history = std::move(result.recent_messages);
    // The event goes out only after the state holds the new history and prompt.
    sink(std::move(compaction_event));
}

}  // namespace agent
