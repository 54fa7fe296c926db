/*
 * Runs the python_execute tool: it checks the JSON input, then optionally installs the listed
 * packages with "uv pip install" before running the code with "python -c". Both go through the
 * shared process runner with the tool's managed Python, and both share the call's place,
 * environment, timeout and cancel token; only the code run reports progress. When the tool has a
 * checkpoint session and a workspace, a workspace snapshot taken before the steps is committed
 * after them. The remaining methods supply the name, schema, description, tags and prompt text the
 * model sees.
 */
#include "tools/python/python_execute_tool.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/python/env_resolution.h"
#include "tools/run_process/process_params.h"
#include "tools/run_process/runner.h"

namespace tools {
namespace {

using nlohmann::json;

// Log target for checkpoint commit warnings.
constexpr std::string_view kLogTarget = "tools::python_execute";
// Seconds. The "timeout" description in parameters() repeats this value as "(default: 120)".
constexpr double kDefaultTimeout = 120.0;

// Takes the schema by value and returns it with its description set.
json described(json schema, std::string_view description) {
    schema["description"] = description;
    return schema;
}

// Only the type is declared here; non-blank elements are enforced by string_list_param.
json string_list_schema() { return {{"type", "array"}, {"items", {{"type", "string"}}}}; }

// The non-blank strings under `key` in order, untrimmed; empty when absent.
std::expected<std::vector<std::string>, std::string> string_list_param(const json& input,
                                                                       std::string_view key) {
    std::vector<std::string> values;
    const auto found = input.find(key);
    if (found == input.end()) return values;
    // One wrong type or one blank element rejects the whole list, e.g. ["numpy", " "] fails as
    // platform::is_blank judges it.
    if (!found->is_array())
        return std::unexpected(fmt::format("Parameter {} must be an array of strings", key));
    for (const json& value : *found) {
        if (!value.is_string() || platform::is_blank(value.get_ref<const std::string&>())) {
            return std::unexpected(
                fmt::format("Parameter {} must be an array of non-empty strings", key));
        }
        values.push_back(value.get<std::string>());
    }
    return values;
}

}  // namespace

namespace python_execute {

double parse_timeout_seconds(const json& input) {
    // Each step gets this full timeout on its own, so an install plus a run can take up to twice
    // it, 240 s by default.
    return run_process::timeout_param(input, "timeout", kDefaultTimeout);
}

ToolResult prefix_error(std::string_view prefix, const ToolResult& result) {
    // Example: "Package installation failed:\n" followed by the runner's joined output.
    return ToolResult::error(fmt::format("{}:\n{}", prefix, joined_text(result)));
}

}  // namespace python_execute

PythonExecuteTool PythonExecuteTool::with_workspace_and_runtime_cwd(
    std::string cwd, std::optional<std::string> workspace, std::optional<std::string> runtime_cwd) {
    PythonExecuteTool tool;
    tool.cwd_ = std::move(cwd);
    tool.workspace_ = std::move(workspace);
    tool.runtime_cwd_ = std::move(runtime_cwd);
    // The managed runtime is resolved once here and shared by every call of this tool.
    tool.python_ = python::managed_python();
    return tool;
}

PythonExecuteTool PythonExecuteTool::with_backup(
    std::shared_ptr<run_process::WorkspaceCheckpoint> backup) && {
    backup_ = std::move(backup);
    return std::move(*this);
}

std::string_view PythonExecuteTool::name() const { return "python_execute"; }

std::string PythonExecuteTool::description() const {
    return "Execute ad hoc Python source in the Kestrune managed Python runtime without shell "
           "quoting, venv activation, or platform-specific command composition. Use this for "
           "temporary Python code, document/spreadsheet generation, data processing, and Python "
           "imports that need one-off PyPI packages.";
}

json PythonExecuteTool::parameters() const {
    json properties = {
        {"code", described({{"type", "string"}},
                           "Python source code to execute inside the managed runtime")},
        {"packages", described(string_list_schema(),
                               "Optional one-off PyPI package names or requirement specifiers "
                               "needed by this temporary code")},
        {"args", described(string_list_schema(),
                           "Optional script arguments exposed through sys.argv after the -c code "
                           "argument")},
        {"cwd", described({{"type", "string"}},
                          "Optional working directory for execution and generated files")},
        {"timeout", described({{"type", "number"}},
                              "Timeout in seconds for package installation and Python execution "
                              "(default: 120)")},
        {"env", described({{"type", "object"}, {"additionalProperties", {{"type", "string"}}}},
                          "Optional environment variable overrides")},
    };
    // Only "code" is required; the other members are checked in execute.
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"code"}}};
}

std::vector<std::string> PythonExecuteTool::tags() const {
    return {"python", "code", "execute_code", "packages", "docx", "xlsx", "windows"};
}

std::optional<std::string> PythonExecuteTool::prompt_snippet() const {
    return "Use python_execute for temporary Python code. Put source in code, list only one-off "
           "PyPI dependencies in packages, and set cwd when generated files belong in a specific "
           "directory.";
}

std::optional<std::vector<std::string>> PythonExecuteTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Use python_execute instead of run_process for temporary Python code, document "
        "generation, spreadsheets, PDFs, data scripts, and imports that may need one-off PyPI "
        "packages.",
        "Put Python source in code. Do not wrap it in shell syntax, uv -c, python -c, or cd <dir> "
        "&& ...",
        "Declare only the temporary code's required PyPI dependencies in packages; Kestrune "
        "installs them into the same managed runtime before executing code.",
        "Do not use packages for persistent Agent, Skill, or workspace dependency setup; use the "
        "existing script, CLI, or project package command through run_process.",
        "Use cwd when generated files should be written relative to a specific directory.",
        "Use args only for sys.argv-style script arguments.",
    };
}

ToolResult PythonExecuteTool::execute(json input, const platform::CancellationToken* cancel,
                                      const ProgressCallback& progress) const {
    // Non-object input becomes an empty object, so it fails on the missing code.
    if (!input.is_object()) input = json::object();
    const std::string* code = string_param(input, "code");
    // Checks run in the order code, packages, args, env. The first failure returns before any
    // snapshot or process.
    if (code == nullptr || platform::is_blank(*code))
        return ToolResult::error("Missing required parameter: code");
    auto packages = string_list_param(input, "packages");
    if (!packages) return ToolResult::error(std::move(packages.error()));
    auto script_args = string_list_param(input, "args");
    if (!script_args) return ToolResult::error(std::move(script_args.error()));
    auto env = run_process::env_param(input);
    if (!env) return ToolResult::error(std::move(env.error()));
    const std::string* cwd = string_param(input, "cwd");
    // A call's "cwd" overrides the default; workspace and runtime directory always come from the
    // tool.
    const run_process::RunPlace place{cwd != nullptr ? *cwd : cwd_, workspace_, runtime_cwd_};
    const double timeout = python_execute::parse_timeout_seconds(input);

    std::unique_ptr<run_process::WorkspaceCheckpoint::Snapshot> snapshot;
    // A snapshot needs both a checkpoint session and a workspace.
    if (backup_ && workspace_) snapshot = backup_->snapshot_workspace(*workspace_);

    ToolResult result;
    bool installed = true;
    if (!packages->empty()) {
        run_process::ProcessCall install;
        install.program = "uv";
        install.args = {"pip", "install"};
        // Packages pass verbatim as separate arguments, e.g. ["numpy", "pandas>=2"] gives uv pip
        // install numpy pandas>=2.
        install.args.insert(install.args.end(), packages->begin(), packages->end());
        install.place = place;
        // Copied, not moved, because the code run below takes the environment afterwards.
        install.env = *env;
        install.timeout_secs = timeout;
        install.cancel = cancel;
        // Uses the same managed runtime as the run, so installed packages are importable by the
        // code.
        ToolResult installation = run_process::execute_run_process(install, python_);
        // A failed install skips the run entirely, and the prefixed install error is the result.
        if (installation.is_error) {
            result = python_execute::prefix_error("Package installation failed", installation);
            installed = false;
        }
    }
    if (installed) {
        run_process::ProcessCall run = run_process::python_code_call(*code, *script_args);
        run.place = place;
        run.env = std::move(*env);
        run.timeout_secs = timeout;
        run.cancel = cancel;
        run.progress = progress;
        result = run_process::execute_run_process(run, python_);
    }
    // The commit runs whatever the steps returned, including errors and cancellation. A failed
    // commit is only logged and leaves the result unchanged.
    if (snapshot) {
        if (auto committed = backup_->commit_snapshot(*workspace_, std::move(snapshot));
            !committed) {
            platform::log_event(
                platform::LogLevel::warn, kLogTarget,
                fmt::format("python_execute backup: commit_snapshot failed: {}", committed.error()));
        }
    }
    return result;
}

}  // namespace tools
