/*
 * Turns a ProcessCall into the command that actually runs, then runs it. Terminal calls are only
 * checked. Direct calls go through program inference, the bun rewrite, the pip rewrite, the
 * uv-run-python rewrite and argument normalization, in that order. A uv package command that has a
 * resolved index policy is retried across index URLs; every other command runs once. A note from
 * the bun rewrite is put in front of the final result, whether or not that result is an error.
 */
#include "tools/run_process/runner.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/unicode.h"
#include "tools/policy/process_command.h"
#include "tools/python/package_command_attempts.h"
#include "tools/run_process/bun_rewrite.h"

namespace tools::run_process {
namespace {

// The command after the direct-mode steps, and the note of a bun rewrite.
struct PreparedCommand {
    DirectInvocation command;
    std::optional<std::string> note;
};

// Only direct mode can produce a note. Terminal mode keeps `args` unchanged and puts the
// placeholder program "terminal" in front of it.
std::expected<PreparedCommand, std::string> prepare(const ProcessCall& call) {
    if (call.terminal) {
        if (auto error = validate_terminal_args(call.args)) return std::unexpected(*error);
        return PreparedCommand{{"terminal", call.args}, std::nullopt};
    }
    auto inferred = infer_direct_program_and_args(call.program, call.args);
    if (!inferred) return std::unexpected(std::move(inferred.error()));
    PreparedCommand prepared{std::move(*inferred), std::nullopt};
    // When the rewrite applies, it replaces both the program and the args, and its note is kept so
    // execute_run_process can prepend it later.
    if (auto bun = rewrite_direct_command_to_bun(prepared.command.program, prepared.command.args)) {
        prepared.command = {std::move(bun->program), std::move(bun->args)};
        prepared.note = std::move(bun->note);
    }
    return prepared;
}

// The arguments as one text for a log line, URL credentials masked.
std::string masked_args(const std::vector<std::string>& args) {
    // The args are joined with single spaces first, so masking sees the same text that the log
    // line will show.
    return mask_url_userinfo(fmt::format("{}", fmt::join(args, " ")));
}

// A uv install or lock-type command runs against the chosen package index (an
// install moving on to the failover indexes); anything else runs once as it stands.
ToolResult run_with_package_index(const ChildRun& run, const ProcessCall& call,
                                  const std::shared_ptr<const ManagedPython>& python) {
    namespace index = tools::python;
    // Terminal runs are never classified, so a shell line that happens to contain a uv command
    // always takes the single-run path below.
    const auto kind =
        run.terminal ? std::nullopt : index::classify_python_package_process(run.program, run.args);
    if (kind && *kind != index::PythonPackageCommandKind::RuntimeExec) {
        const auto host_dir = index::package_index_host_dir(call.place.cwd, call.place.workspace);
        // The token is copied into an optional because the policy lookup takes its own copy
        // instead of the pointer.
        const auto cancel = call.cancel ? std::optional(*call.cancel) : std::nullopt;
        const auto policy = index::resolve_python_package_policy_async(host_dir, *kind, cancel);
        if (policy) {
            const index::PackageCommandLog log{call.program.value_or(""), masked_args(run.args),
                                               call.place.cwd.string()};
            auto result = index::run_package_index_attempts(
                *policy, host_dir, log, [&](const std::string& url) {
                    // Each attempt copies the whole run and adds only UV_DEFAULT_INDEX, so the
                    // attempts for different index URLs do not affect one another.
                    ChildRun attempt = run;
                    attempt.env.emplace_back("UV_DEFAULT_INDEX", url);
                    return execute_run_process_once(attempt, python);
                });
            // If no attempt produced a result, or no policy was resolved, control falls through to
            // one plain run with the unchanged environment.
            if (result) return std::move(*result);
        }
    }
    return execute_run_process_once(run, python);
}

}  // namespace

// For example, code "print(1)" with script_args {"a"} becomes args {"-c", "print(1)", "a"}.
// Verbatim marks the code as a single argument.
ProcessCall python_code_call(std::string code, const std::vector<std::string>& script_args) {
    ProcessCall call;
    call.program = "python";
    call.args = {"-c", std::move(code)};
    call.args.insert(call.args.end(), script_args.begin(), script_args.end());
    call.code_args = CodeArgs::Verbatim;
    return call;
}

std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args) {
    // The count is checked before the text, so an empty list reports the one-command error rather
    // than the blank error.
    if (args.size() != 1) return std::string(kTerminalNeedsOneCommandError);
    if (platform::is_blank(args[0])) return std::string(kTerminalBlankCommandError);
    return std::nullopt;
}

ToolResult execute_run_process(const ProcessCall& call,
                               const std::shared_ptr<const ManagedPython>& python) {
    auto prepared = prepare(call);
    if (!prepared) return ToolResult::error(std::move(prepared.error()));
    // The pip rewrite runs first and its output feeds the uv-run rewrite. Changing this order
    // changes which rewrite sees the other's result.
    DirectInvocation command = rewrite_direct_uv_run_python_command(
        rewrite_direct_pip_like_command(std::move(prepared->command)));
    auto args = normalized_run_process_args(command.program, command.args);
    // The warning is logged only when normalization changed something, and the args are masked in
    // both forms.
    if (args != command.args && platform::log_enabled(platform::LogLevel::warn, "tools::run_process")) {
        platform::log_event(platform::LogLevel::warn, "tools::run_process",
                            "run_process stripped duplicated executable from args",
                            {{"program", command.program},
                             {"original_args", masked_args(command.args)},
                             {"normalized_args", masked_args(args)}});
    }
    ChildRun run{std::move(command.program), std::move(args), call.place,     call.env,
                 call.timeout_secs,         call.cancel,     call.progress,   call.terminal,
                 call.code_args};
    ToolResult result = run_with_package_index(run, call, python);
    // The note is prepended to error results too, so the caller always learns that bun replaced
    // the command.
    if (prepared->note) return prepend_run_process_note(std::move(result), *prepared->note);
    return result;
}

}  // namespace tools::run_process
