// The model-callable tool "python_execute": runs a piece of Python source in the
// managed runtime, after installing the one-off packages the call names, through the
// same process runner as run_process (first "uv pip install", then "python -c").
// Built per request; shared read-only by the concurrent calls of a turn.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "tools/framework/tool.h"
#include "tools/run_process/managed_python.h"
#include "tools/run_process/workspace_checkpoint.h"

namespace tools {

namespace python_execute {

// The "timeout" member in seconds: a positive finite number as it is, else 120.
double parse_timeout_seconds(const nlohmann::json& input);

// An error result: `prefix`, ":\n", then the result's texts joined with line feeds.
ToolResult prefix_error(std::string_view prefix, const ToolResult& result);

}  // namespace python_execute

class PythonExecuteTool final : public Tool {
public:
    // `cwd` is the default working directory of every call; the workspace and the
    // runtime working directory are stored unchanged. No checkpoint session.
    static PythonExecuteTool with_workspace_and_runtime_cwd(std::string cwd,
                                                            std::optional<std::string> workspace,
                                                            std::optional<std::string> runtime_cwd);

    // The tool with `backup` as its checkpoint session (replacing any earlier one).
    PythonExecuteTool with_backup(std::shared_ptr<run_process::WorkspaceCheckpoint> backup) &&;

    std::string_view name() const override;
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::vector<std::string> tags() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    PythonExecuteTool() = default;

    std::string cwd_;
    std::optional<std::string> workspace_;
    std::optional<std::string> runtime_cwd_;
    std::shared_ptr<run_process::WorkspaceCheckpoint> backup_;
    std::shared_ptr<const run_process::ManagedPython> python_;
};

}  // namespace tools
