// The model-callable tool "run_process": one local program with an argument
// vector ("direct" mode) or one shell command line ("terminal" mode), answered
// with its shaped output. Built per request; shared read-only by the concurrent
// calls of a turn.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/framework/tool.h"
#include "tools/run_process/managed_python.h"
#include "tools/run_process/workspace_checkpoint.h"

namespace tools {

class RunProcessTool final : public Tool {
public:
    // `cwd` is the default working directory of every call; the workspace and the
    // runtime working directory are stored unchanged. No checkpoint session.
    static RunProcessTool with_workspace_and_runtime_cwd(std::string cwd,
                                                         std::optional<std::string> workspace,
                                                         std::optional<std::string> runtime_cwd);

    // The tool with `backup` as its checkpoint session (replacing any earlier one).
    RunProcessTool with_backup(std::shared_ptr<run_process::WorkspaceCheckpoint> backup) &&;

    // The tool with another managed Python runtime than the stand-in.
    RunProcessTool with_managed_python(std::shared_ptr<const run_process::ManagedPython> python) &&;

    std::string_view name() const override;
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::vector<std::string> tags() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

    const std::string& cwd() const { return cwd_; }
    const std::optional<std::string>& workspace() const { return workspace_; }
    const std::optional<std::string>& runtime_cwd() const { return runtime_cwd_; }
    const std::shared_ptr<run_process::WorkspaceCheckpoint>& backup() const { return backup_; }

private:
    RunProcessTool() = default;

    std::string cwd_;
    std::optional<std::string> workspace_;
    std::optional<std::string> runtime_cwd_;
    std::shared_ptr<run_process::WorkspaceCheckpoint> backup_;
    std::shared_ptr<const run_process::ManagedPython> python_;
};

}  // namespace tools
