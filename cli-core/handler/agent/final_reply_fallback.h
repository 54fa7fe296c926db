// The assistant reply a chat adds when its run ended without one: texts the host
// supplies for an empty ending, a spent turn budget, or a call the user refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/agent_event.h"
#include "ai/types.h"

namespace cli_core::agent {

// None of the texts has a default: an absent text means no fallback of that kind.
struct FinalReplyFallbackParams {
    std::optional<std::string> empty_reply;
    std::optional<std::string> max_turns_reply;
    std::optional<std::string> blocked_explicit_reply;
};

// After a successful run: when no assistant message of `messages` has visible text or
// thinking, appends an assistant message with the fitting text (one text block,
// stop reason end_turn, no usage) and returns a copy of it. The most recent refused
// call decides whether the refusal text applies; otherwise the end reason picks
// between the max-turns and the empty text. Never fails.
std::optional<ai::AssistantMessage> maybe_append_final_reply_fallback(
    std::vector<ai::Message>& messages, ::agent::AgentEndReason reason,
    const FinalReplyFallbackParams& params);

}  // namespace cli_core::agent
