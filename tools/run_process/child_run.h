// One child process of a process tool, run to its end: its target resolved, its
// output streamed into progress snapshots, ended by its exit, an inactivity
// time-out or the token, and shaped into the model's result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/framework/tool.h"
#include "tools/run_process/managed_python.h"
#include "tools/run_process/python_command.h"

namespace tools::run_process {

// The inputs of one run. `program` is "terminal" in terminal mode, where `args`
// holds the command text.
struct ChildRun {
    std::string program;
    std::vector<std::string> args;
    RunPlace place;
    EnvPairs env;
    double timeout_secs = 120;  // positive; an inactivity limit, not a total one
    const platform::CancellationToken* cancel = nullptr;
    ProgressCallback progress;
    bool terminal = false;
    CodeArgs code_args = CodeArgs::Words;
};

// Runs one child and answers with its shaped output; every failure is an error
// result ("Command timed out after {}s", "Command cancelled", "Error: ...", a
// resolution text). Only descendants holding a stream open outlive the exit, and
// only until the time-out or the token: the group is then ended and the exit
// shaped all the same. Runs share nothing.
ToolResult execute_run_process_once(const ChildRun& run,
                                    const std::shared_ptr<const ManagedPython>& python);

// "Command timed out after {}s" with the shortest plain decimal form (120, 0.5).
std::string timed_out_message(double timeout_secs);

// `text` with the user and password of every URL in it replaced by "***".
std::string mask_url_userinfo(std::string_view text);

}  // namespace tools::run_process
