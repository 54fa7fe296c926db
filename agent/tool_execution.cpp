/*
 * Runs a model reply's tool calls. Each call checks cancellation, passes its before-hooks, is
 * looked up by name and runs with progress events. Then it passes its after-hooks and the
 * human-denial check and is shaped for the history. A block by a hook or by a denial emits
 * tool_blocked and sets keep_going to false, while other failures become error results that keep
 * going. execute_tools_concurrently runs every call after the first on its own thread and the
 * first on the caller's thread, filling outcomes by index so the results follow call order.
 */
#include "agent/tool_execution.h"

#include <optional>
#include <system_error>
#include <thread>

#include "agent/tool_result_shaping.h"

namespace agent {

namespace {

// The reason of a hook block that gives none of its own.
constexpr std::string_view BLOCKED_BY_HOOK = "blocked by hook";
constexpr std::string_view BLOCKED_BY_HUMAN = "blocked by explicit human deny";

// The outcome of the before-hooks. A set block means the call stops, and the replacement is
// cleared then, so a blocked call never carries new input.
struct HookVerdict {
    std::optional<nlohmann::json> replacement;  // the last replacement input
    std::optional<tools::PreToolUseResult> block;
};

// Calls the before-tool hooks in order; each sees the input the earlier ones put in
// place, so the input a hook approves is the input that runs.
HookVerdict run_before_hooks(const tools::ToolCall& call, const ToolHooks& hooks) {
    HookVerdict verdict;
    for (const auto& hook : hooks.before) {
        // Copies the call for each hook, so the caller's call keeps its original input for the
        // events and lookup that follow.
        tools::ToolCall seen = call;
        if (verdict.replacement) seen.arguments = *verdict.replacement;
        tools::PreToolUseResult answer = hook(seen);
        if (answer.blocked) {
            verdict.replacement.reset();
            verdict.block = std::move(answer);
            return verdict;
        }
        // A hook that gives no replacement keeps the earlier one; e.g. replace, pass, replace
        // leaves the second replacement in place.
        if (answer.replacement_input) verdict.replacement = std::move(answer.replacement_input);
    }
    return verdict;
}

tools::ToolResult run_after_hooks(const tools::ToolCall& call, tools::ToolResult result,
                                  const ToolHooks& hooks) {
    // Each hook receives the previous hook's result, so the last hook decides what is recorded.
    for (const auto& hook : hooks.after) result = hook(call, std::move(result));
    return result;
}

// Reports the block, then records it as an error whose text is the JSON block description;
// keep_going false tells the caller to stop.
ToolExecution blocked(const tools::ToolCall& call, std::optional<tools::ToolBlockSource> source,
                      std::string_view reason, const EventSink& sink) {
    sink(event::ToolBlocked{call, std::string(reason), source});
    auto result = tools::ToolResult::error(build_blocked_tool_result_content(source, reason));
    return {make_tool_result(call.id, call.name, std::move(result)), false};
}

// Records a result that does not stop the turn, even when it is an error.
ToolExecution recorded(const tools::ToolCall& call, tools::ToolResult result) {
    return {make_tool_result(call.id, call.name, std::move(result)), true};
}

}  // namespace

ToolExecution execute_single_tool(tools::ToolCall call, const ToolMap& tools,
                                  const platform::CancellationToken& cancel, const EventSink& sink,
                                  const ToolHooks& hooks) {
    // Checked before the hooks, so a cancelled run skips hook commands and emits no event.
    if (cancel.is_cancelled()) return recorded(call, tools::ToolResult::error("Aborted"));
    HookVerdict verdict = run_before_hooks(call, hooks);
    if (verdict.block) {
        return blocked(call, verdict.block->block_source,
                       verdict.block->reason.value_or(std::string(BLOCKED_BY_HOOK)), sink);
    }
    // The lookup comes after the hooks, so a hook can block even an unknown name; an unknown name
    // emits no event.
    auto found = tools.find(call.name);
    if (found == tools.end()) {
        return recorded(call, tools::ToolResult::error("Unknown tool: " + call.name));
    }
    // The replacement is applied only here, so a hook's tool_blocked event carries the original
    // input while start, update and end carry the effective one.
    if (verdict.replacement) call.arguments = std::move(*verdict.replacement);
    sink(event::ToolStart{call});
    // Captures copies of call and sink, so progress reports name the effective call.
    tools::ProgressCallback progress = [call, sink](const tools::ToolResult& partial) {
        sink(event::ToolUpdate{call, partial});
    };
    tools::ToolResult result = found->second->execute(call.arguments, &cancel, progress);
    result = run_after_hooks(call, std::move(result), hooks);
    // Checked on the final result after all after-hooks, so a later hook can turn a denial into an
    // ordinary result.
    if (is_explicit_human_deny_result(result)) {
        return blocked(call, tools::ToolBlockSource::explicit_human_deny, BLOCKED_BY_HUMAN, sink);
    }
    sink(event::ToolEnd{call, result});
    return recorded(call, std::move(result));
}

std::vector<ToolExecution> execute_tools_concurrently(const std::vector<ai::ToolUseBlock>& calls,
                                                      const ToolMap& tools,
                                                      const platform::CancellationToken& cancel,
                                                      const EventSink& sink,
                                                      const ToolHooks& hooks) {
    // One slot per call, each written by exactly one run, so threads never share a slot and call
    // order is kept without locking.
    std::vector<std::optional<ToolExecution>> outcomes(calls.size());
    auto run = [&](std::size_t i) {
        tools::ToolCall call{calls[i].id, calls[i].name, calls[i].input};
        outcomes[i] = execute_single_tool(std::move(call), tools, cancel, sink, hooks);
    };
    {
        // The jthreads join when this scope ends, so all runs have finished before the slots are
        // read below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < calls.size(); ++i) {
            try {
                threads.emplace_back(run, i);
            } catch (const std::system_error&) {
                run(i);  // no thread to be had: run it here rather than lose the call
            }
        }
        // The first call runs on this thread while the others run on theirs.
        if (!calls.empty()) run(0);
    }
    std::vector<ToolExecution> results;
    results.reserve(outcomes.size());
    // Each index was run either on a thread or inline, so its optional holds an outcome by now.
    for (auto& outcome : outcomes) results.push_back(std::move(*outcome));
    return results;
}

}  // namespace agent
