// The hooks a run calls around each tool call. The chat orchestration fills them (hook
// commands, capability rules); the loop only fixes how they are called.
#pragma once

#include <functional>
#include <vector>

#include "tools/framework/tool_call.h"
#include "tools/framework/tool_result.h"

namespace agent {

// Runs before a call, on the call's own thread. It sees the call with the input that
// earlier hooks put in place, and may block the call or replace its input. A hook that
// waits (a hook command) observes the run's cancellation token, which it captures.
using BeforeToolHook = std::function<tools::PreToolUseResult(const tools::ToolCall& call)>;

// Runs after a call with the effective call and the current result; returns the
// result to record.
using AfterToolHook =
    std::function<tools::ToolResult(const tools::ToolCall& call, tools::ToolResult result)>;

struct ToolHooks {
    std::vector<BeforeToolHook> before;
    std::vector<AfterToolHook> after;
};

}  // namespace agent
