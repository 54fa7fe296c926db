// What a run sends with each request besides the history: the system prompt (base
// prompt, tool guidelines, summary) and the tools visible in the turn; and how a
// compaction's result is applied to the run.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_event.h"
#include "agent/conversation_state.h"
#include "agent/run_config.h"
#include "agent/tool_execution.h"

namespace agent {

// The base prompt, then "# Tool guidelines" with each tool's snippet and guidelines;
// the base prompt unchanged when no tool has either.
std::string build_system_prompt(std::string_view base_prompt, const std::vector<ToolPtr>& tools);

std::vector<nlohmann::json> build_tool_schemas(const std::vector<ToolPtr>& tools);

// The base tools, then the discovered deferred tools in discovery order.
std::vector<ToolPtr> build_turn_visible_tools(const std::vector<ToolPtr>& base_tools,
                                              const ToolMap& deferred_tools,
                                              const std::vector<std::string>& discovered);

// The compaction settings the run hands to `compaction::compact`.
compaction::CompactionConfig make_compaction_config(const AgentCompactionConfig& config);

bool check_compaction_threshold(const std::vector<ai::Message>& history,
                                const AgentCompactionConfig& config,
                                const std::optional<ai::TokenUsage>& usage);

// Compacts the run's history with its summary record.
std::expected<compaction::CompactionResult, std::string> run_compaction(
    const ConversationState& state, std::string_view base_prompt,
    const AgentCompactionConfig& config);

// Replaces the history and rebuilds the prompt from `base_prompt`, `prompt_tools` and
// the result's summary; updates the summary record when messages were folded; emits
// "compaction".
void apply_compaction_result(compaction::CompactionResult result, ConversationState& state,
                             std::string_view base_prompt, const std::vector<ToolPtr>& prompt_tools,
                             const EventSink& sink, CompactionReason reason);

}  // namespace agent
