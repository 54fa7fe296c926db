// One agent run: turns of model call and tool calls until the model answers without
// tool calls or a stop condition is met, every step reported as an event.
//
// Interface for the chat orchestration:
//   AgentLoopConfig config{...};            // provider, model, prompt, history, tools,
//                                           // token, sink, hooks, compaction, budget
//   auto history = agent::agent_loop(std::move(config));
// The run blocks the calling thread until it ends; the tool calls of a turn run on
// threads of their own and are joined before the turn ends. Cancelling the token stops
// the open stream and reaches every running tool at once; the run then ends with
// "agent_end" {"reason": "aborted"} and returns the history so far. The end reason is
// only in the "agent_end" event, emitted exactly once, always after "agent_start".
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
