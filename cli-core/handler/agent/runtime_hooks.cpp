/*
 * Builds the before- and after-tool hooks for a chat run. The capability hook answers from a fixed
 * set of names and runs nothing. The pre and post hooks each build a JSON payload describing the
 * call. They pass it to the configured hook runner for their event, together with the context's
 * discovery entries, cwd, callback and cancel token, and the runner matches entries by tool name.
 */
#include "cli-core/handler/agent/runtime_hooks.h"

#include <nlohmann/json.hpp>

namespace cli_core::agent {

namespace {

using config::hooks::HookEventName;

nlohmann::json tool_payload(const RuntimeHookContext& context, std::string_view event,
                            const tools::ToolCall& call) {
    // These are the payload keys every hook command receives; the post hook adds "tool_response"
    // to them.
    return {{"hook_event_name", event},     {"session_id", context.session_id},
            {"cwd", context.cwd},           {"model", context.model},
            {"tool_name", call.name},       {"tool_input", call.arguments}};
}

config::hooks::HookExecutionOutcome run_tool_hooks(const RuntimeHookContext& context,
                                                   HookEventName event,
                                                   const tools::ToolCall& call,
                                                   const nlohmann::json& payload) {
    // The context's entries pointer must be set, because it is dereferenced here for every tool
    // call.
    return config::hooks::run_hooks_for_event(*context.entries, event, call.name,
                                              std::filesystem::path(context.cwd), payload,
                                              context.on_hook_event, &context.cancel);
}

}  // namespace

::agent::BeforeToolHook build_capability_block_hook(std::set<std::string, std::less<>> blocked,
                                                   std::string profile_name) {
    return [blocked = std::move(blocked),
            profile_name = std::move(profile_name)](const tools::ToolCall& call) {
        tools::PreToolUseResult answer;
        // Names not in the set get the default result unchanged, so the call proceeds.
        if (!blocked.contains(call.name)) return answer;
        answer.blocked = true;
        answer.block_source = tools::ToolBlockSource::policy_deny;
        answer.reason = "Tool \"" + call.name + "\" is disabled by the " + profile_name +
                        " session capability profile.";
        return answer;
    };
}

::agent::BeforeToolHook build_runtime_pre_tool_hook(RuntimeHookContext context) {
    return [context = std::move(context)](const tools::ToolCall& call) {
        auto outcome = run_tool_hooks(context, HookEventName::PreToolUse, call,
                                      tool_payload(context, "PreToolUse", call));
        tools::PreToolUseResult answer;
        // The replacement input is copied over even when the same outcome also blocks the call.
        answer.replacement_input = std::move(outcome.replacement_input);
        if (outcome.blocked) {
            answer.blocked = true;
            answer.reason = std::move(outcome.reason);
            answer.block_source = tools::ToolBlockSource::policy_deny;
        }
        return answer;
    };
}

::agent::AfterToolHook build_runtime_post_tool_hook(RuntimeHookContext context) {
    return [context = std::move(context)](const tools::ToolCall& call, tools::ToolResult result) {
        nlohmann::json payload = tool_payload(context, "PostToolUse", call);
        payload["tool_response"] = tools::to_json(result);
        // The hook outcome is discarded and the result is returned as given, so post hooks cannot
        // alter it.
        run_tool_hooks(context, HookEventName::PostToolUse, call, payload);
        return result;
    };
}

}  // namespace cli_core::agent
