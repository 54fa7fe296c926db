// The model call of one turn: one streamed request with retries, its progress
// forwarded as events, and one recovery by compaction when the provider reports that
// the context is too long.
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
#include "ai/provider.h"
#include "platform/cancellation_token.h"

namespace agent {

// What every request of a run shares.
struct ModelRequest {
    const ai::Provider& provider;
    std::string_view model;
    std::optional<std::uint32_t> thinking_budget;
    const platform::CancellationToken& cancel;
    const EventSink& sink;
};

// Sends one request (no "tools" key when `tool_schemas` is empty), retries failed
// attempts under the provider retry policy, emits the stream's progress as events and
// returns the reply with printed tool calls recovered, or the last error's text
// ("Request aborted" when the run's token fired).
std::expected<ai::AssistantMessage, std::string> stream_llm_response(
    const ModelRequest& request, const std::string& system_prompt,
    const std::vector<ai::Message>& messages, const std::vector<nlohmann::json>& tool_schemas);

// What an overflow compaction needs besides the conversation.
struct OverflowRecovery {
    const AgentCompactionConfig* config;  // null: no recovery
    std::string_view base_prompt;
    const std::vector<ToolPtr>& base_tools;  // whose guidelines the rebuilt prompt lists
};

// The turn's model call on `state`. With `final_reply_prompt` it is the final-reply
// retry: the prompt follows the history in the request and no tools are offered. On a
// context overflow with a compaction configuration, compacts `state` once ("compaction"
// event) and sends the request once more.
std::expected<ai::AssistantMessage, std::string> call_llm_with_overflow_recovery(
    const ModelRequest& request, ConversationState& state, const OverflowRecovery& recovery,
    const std::vector<nlohmann::json>& tool_schemas,
    std::optional<std::string_view> final_reply_prompt);

}  // namespace agent
