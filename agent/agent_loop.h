// One agent run: call the model, run the tool calls it asks for, repeat until it
// answers without tool calls or a stop condition ends the run. Every step goes out
// as an event; "agent_end" carries the end reason and comes exactly once, after
// "agent_start".
//
// Blocks the calling thread. A turn's tool calls run on their own threads and are
// joined before the turn ends. Cancelling the token ends the model stream and every
// running tool; the run then ends "aborted" and returns the history so far.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "agent/run_config.h"
#include "ai/types.h"

namespace agent {

// The final history (ends "completed", "max_turns", "aborted"), or the model call's
// error text (ends "error").
std::expected<std::vector<ai::Message>, std::string> agent_loop(AgentLoopConfig config);

}  // namespace agent
