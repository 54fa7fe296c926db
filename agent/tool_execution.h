// One tool call of a model reply, from the hand-off of the turn cycle to the block the
// history records: hooks, lookup, execution with progress, and the refusal check.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_event.h"
#include "agent/tool_hooks.h"
#include "agent/tool_map.h"
#include "ai/types.h"
#include "platform/cancellation_token.h"

namespace agent {

struct ToolExecution {
    ai::ToolResultUserBlock block;  // for the history, shaped
    bool keep_going = true;         // false when the call was blocked
};

// Runs one call and reports it to `sink`. Never fails: an unknown tool, a run already
// cancelled and a tool failure all give error results. Safe to run concurrently with
// the other calls of the turn; everything but `call` is only read.
ToolExecution execute_single_tool(tools::ToolCall call, const ToolMap& tools,
                                  const platform::CancellationToken& cancel, const EventSink& sink,
                                  const ToolHooks& hooks);

// Runs the calls concurrently, one thread each, and returns their outcomes in call order.
std::vector<ToolExecution> execute_tools_concurrently(const std::vector<ai::ToolUseBlock>& calls,
                                                      const ToolMap& tools,
                                                      const platform::CancellationToken& cancel,
                                                      const EventSink& sink,
                                                      const ToolHooks& hooks);

}  // namespace agent
