// The hooks a chat run puts around its tool calls: refusal of the tools the request
// disables, and the user's configured PreToolUse and PostToolUse hook commands.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/tool_hooks.h"
#include "config/hook_runner.h"
#include "platform/cancellation_token.h"

namespace cli_core::agent {

// Blocks (source "policy_deny") every call whose tool name is in `blocked`, compared
// exactly, with the reason 'Tool "<name>" is disabled by the <profile> session
// capability profile.'; lets every other call pass untouched.
::agent::BeforeToolHook build_capability_block_hook(std::set<std::string, std::less<>> blocked,
                                                   std::string profile_name);

// What the two hook-command adapters share for one run. The callback reports each hook
// run; the token stops a running hook command.
struct RuntimeHookContext {
    std::shared_ptr<const std::vector<config::hooks::HookDiscoveryEntry>> entries;
    std::string cwd;
    config::hooks::HookEventCallback on_hook_event;
    std::string session_id;
    std::string model;
    platform::CancellationToken cancel;
};

// Runs the PreToolUse hooks that match the call's tool name. A blocking hook blocks the
// call (source "policy_deny"); otherwise a replacement input of a hook replaces the
// call's input.
::agent::BeforeToolHook build_runtime_pre_tool_hook(RuntimeHookContext context);

// Runs the PostToolUse hooks that match the call's tool name; their replies have no
// effect and the result passes unchanged.
::agent::AfterToolHook build_runtime_post_tool_hook(RuntimeHookContext context);

}  // namespace cli_core::agent
