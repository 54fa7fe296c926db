// The process runner of the process tools: turns a tool's program and arguments
// into the command really run (terminal check, direct-mode inference, the bun,
// pip and uv-run rewrites) and runs it once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/run_process/child_run.h"

namespace tools::run_process {

// One call of the runner. In terminal mode `args` holds the one command text.
struct ProcessCall {
    std::vector<std::string> args;
    RunPlace place;
    EnvPairs env;
    std::optional<std::string> program;  // read in direct mode only
    double timeout_secs = 120;
    const platform::CancellationToken* cancel = nullptr;
    ProgressCallback progress;
    bool terminal = false;
    CodeArgs code_args = CodeArgs::Words;
};

// The call that runs Python source with script arguments in the managed runtime:
// program "python" with "-c", `code` and `script_args`, the code one argument and
// the script arguments reaching sys.argv unchanged.
ProcessCall python_code_call(std::string code, const std::vector<std::string>& script_args);

// Runs `call` and answers with the run's result, a bun rewrite's note in front.
// Never fails otherwise: argument errors are error results.
ToolResult execute_run_process(const ProcessCall& call,
                               const std::shared_ptr<const ManagedPython>& python);

// The error text for a terminal-mode argument list that is not one non-blank text.
std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args);

}  // namespace tools::run_process
