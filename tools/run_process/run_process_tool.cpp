#include "tools/run_process/run_process_tool.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/policy/process_command.h"
#include "tools/run_process/process_params.h"
#include "tools/run_process/runner.h"

namespace tools {
namespace {

using nlohmann::json;

constexpr std::string_view kLogTarget = "tools::run_process";
// These defaults go to timeout_param and apply when the call gives no valid timeout: 15 s in
// terminal mode, 120 s in direct mode.
constexpr double kTerminalTimeout = 15.0;
constexpr double kDirectTimeout = 120.0;

json string_property(std::string_view description) {
    return {{"type", "string"}, {"description", description}};
}

json string_list_property(std::string_view description) {
    return {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// The call's arguments: the one command text in terminal mode, the "args" strings
// in direct mode.
std::expected<std::vector<std::string>, std::string> call_args(const json& input, bool terminal) {
    if (terminal) {
        const std::string* command = string_param(input, "command");
        // Terminal mode needs a "command" string and forbids "args", even an empty array. A blank
        // command gets its own error.
        if (input.contains("args") || command == nullptr)
            return std::unexpected(std::string(run_process::kTerminalNeedsOneCommandError));
        if (platform::is_blank(*command))
            return std::unexpected(std::string(run_process::kTerminalBlankCommandError));
        return std::vector<std::string>{*command};
    }
    std::vector<std::string> args;
    const auto found = input.find("args");
    // Direct mode without "args" runs the program with no arguments.
    if (found == input.end()) return args;
    const auto bad = std::unexpected(std::string("Parameter args must be an array of strings"));
    if (!found->is_array()) return bad;
    for (const auto& arg : *found) {
        // One non-string element rejects the whole list.
        if (!arg.is_string()) return bad;
        args.push_back(arg.get<std::string>());
    }
    return args;
}

}  // namespace

RunProcessTool RunProcessTool::with_workspace_and_runtime_cwd(
    std::string cwd, std::optional<std::string> workspace, std::optional<std::string> runtime_cwd) {
    RunProcessTool tool;
    tool.cwd_ = std::move(cwd);
    tool.workspace_ = std::move(workspace);
    tool.runtime_cwd_ = std::move(runtime_cwd);
    tool.python_ = run_process::unmanaged_python();
    return tool;
}

RunProcessTool RunProcessTool::with_backup(
    std::shared_ptr<run_process::WorkspaceCheckpoint> backup) && {
    // The builder works on an rvalue and moves *this into the result, so the source object should
    // not be used afterwards.
    backup_ = std::move(backup);
    return std::move(*this);
}

RunProcessTool RunProcessTool::with_managed_python(
    std::shared_ptr<const run_process::ManagedPython> python) && {
    python_ = std::move(python);
    return std::move(*this);
}

std::string_view RunProcessTool::name() const { return "run_process"; }

std::string RunProcessTool::description() const {
    return "Execute local commands with structured argv across macOS and Linux. Use this tool "
           "for command execution, environment inspection, git operations, Python workflows, "
           "package installation, and repository search when a normal executable should be "
           "called directly. Prefer mode=direct for programs such as python, uv, git, bun, or "
           "rg. Use mode=terminal only when the command requires shell syntax such as pipes, "
           "redirects, globs, command chaining, or shell builtins.";
}

json RunProcessTool::parameters() const {
    json properties = {
        {"program", string_property("Executable to run in direct mode, for example python, uv, "
                                    "git, bun, or rg. Set this only when mode=direct.")},
        {"args", string_list_property("Arguments for direct mode only. Pass one argv item per "
                                      "array element without shell quoting.")},
        {"command",
         string_property("Shell command string for terminal mode only. Use this when the command "
                         "needs shell syntax such as pipes, redirects, globs, command chaining, "
                         "or shell builtins.")},
        {"mode",
         {{"type", "string"},
          {"enum", {"direct", "terminal"}},
          {"description",
           "Execution mode. direct runs a program directly and is the default choice for normal "
           "executables. terminal auto-selects a shell for one command string and is intended "
           "only for shell syntax."}}},
        {"cwd", string_property("Optional working directory for this process")},
        {"timeout", {{"type", "number"}, {"description", "Timeout in seconds (default: 120)"}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", {{"type", "string"}}},
          {"description", "Optional environment variable overrides"}}},
    };
    // Only mode is required by the schema; the presence of program, args and command is checked in
    // execute and the runner.
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"mode"}}};
}

std::vector<std::string> RunProcessTool::tags() const {
    return {"process", "command", "argv", "python", "uv", "git", "windows"};
}

std::optional<std::string> RunProcessTool::prompt_snippet() const {
    return "Use run_process for existing scripts, Agent/Skill or workspace dependency setup, CLI "
           "tools, command execution, and environment inspection. Start with mode=direct for "
           "regular programs and use mode=terminal only when the command needs shell syntax. Use "
           "python_execute for temporary Python code with one-off packages.";
}

// These are static strings given to the model. Editing them changes what the model is told, not
// how execute behaves.
std::optional<std::vector<std::string>> RunProcessTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Use run_process whenever the user wants command execution, environment inspection, git "
        "operations, repository search, or persistent package installation.",
        "Use python_execute instead of run_process for temporary Python code, document "
        "generation, spreadsheets, PDFs, data scripts, and imports that may need one-off PyPI "
        "packages.",
        "Use run_process for existing Python scripts, project CLIs, non-Python processes, "
        "Agent/Skill dependency setup, and workspace dependency-management commands tied to a "
        "project file such as pyproject.toml.",
        "Start with mode=direct for normal programs and subcommands.",
        "Use mode=terminal only when the command needs shell syntax such as pipes, redirects, "
        "globs, command chaining, or shell builtins.",
        "In mode=terminal, put the full shell command in command as a string and do not pass "
        "args.",
        "In mode=direct, put the executable in program and each argument in its own args item.",
        "Keep args literal. Pass argv items without shell quoting and do not repeat program as "
        "args[0].",
        "Prefer Python first: use program='python' or 'uv' before JavaScript wrappers or shell "
        "adapters.",
        "When JavaScript tooling is required inside Kestrune, prefer Bun. Use program='bun' with "
        "args like ['run', 'compile.js'], ['run', 'build'], or ['add', 'pptxgenjs'].",
        "For explicit Python package commands, use program='uv' with args like ['pip', "
        "'install', 'opencv-python'] so the command stays aligned with the managed runtime.",
        "Use uv for project Python package operations, including package installation and sync "
        "after editing pyproject.toml.",
        "If an existing script or CLI fails because a Python dependency is missing, install that "
        "persistent project, Agent, Skill, or workspace dependency with run_process before "
        "rerunning the script.",
        "When using program='python', the tool automatically detects and uses the managed .venv "
        "if it exists. Use 'python' for the managed environment.",
    };
}

ToolResult RunProcessTool::execute(json input, const platform::CancellationToken* cancel,
                                   const ProgressCallback& progress) const {
    // A non-object input becomes an empty object, so it fails on the missing mode rather than on
    // its type.
    if (!input.is_object()) input = json::object();
    const std::string* program = string_param(input, "program");
    const std::string* mode = string_param(input, "mode");
    if (mode == nullptr) return ToolResult::error("Missing required parameter: mode");
    if (*mode != "direct" && *mode != "terminal") {
        return ToolResult::error(
            fmt::format("Parameter mode must be one of: direct, terminal. Got: {}", *mode));
    }
    const bool terminal = *mode == "terminal";
    // Arguments are checked before env, so a call bad in both reports the arguments error.
    auto args = call_args(input, terminal);
    if (!args) return ToolResult::error(std::move(args.error()));
    auto env = run_process::env_param(input);
    if (!env) return ToolResult::error(std::move(env.error()));

    run_process::ProcessCall call;
    call.args = std::move(*args);
    call.env = std::move(*env);
    if (program != nullptr) call.program = *program;
    const std::string* cwd = string_param(input, "cwd");
    // The call's cwd replaces the tool's default, while the workspace and runtime cwd always come
    // from the tool.
    call.place = {cwd != nullptr ? *cwd : cwd_, workspace_, runtime_cwd_};
    call.timeout_secs =
        run_process::timeout_param(input, "timeout", terminal ? kTerminalTimeout : kDirectTimeout);
    call.cancel = cancel;
    call.progress = progress;
    call.terminal = terminal;

    std::unique_ptr<run_process::WorkspaceCheckpoint::Snapshot> snapshot;
    // A snapshot is tried only with both a backup and a workspace. A null snapshot is logged and
    // skips the backup, but the process still runs.
    if (backup_ && workspace_) {
        snapshot = backup_->snapshot_workspace(*workspace_);
        if (!snapshot) {
            platform::log_event(platform::LogLevel::debug, kLogTarget,
                                "run_process backup: snapshot_workspace returned None, skipping");
        }
    }
    ToolResult result = run_process::execute_run_process(call, python_);
    // The commit follows the run whatever its result. A failed commit is only logged and does not
    // change the ToolResult.
    if (snapshot) {
        if (auto committed = backup_->commit_snapshot(*workspace_, std::move(snapshot));
            !committed) {
            platform::log_event(
                platform::LogLevel::warn, kLogTarget,
                fmt::format("run_process backup: commit_snapshot failed: {}", committed.error()));
        }
    }
    return result;
}

}  // namespace tools
