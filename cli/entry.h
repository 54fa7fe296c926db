// The process entry: parse the command line and run its one command.
#pragma once

#include <span>
#include <string>

namespace cli {

// Runs the command named by `args` (the arguments after the program path) and returns
// the process's exit status. "stdio" serves until its input ends; a failing lock ends
// the process inside (status 41 or 42).
int run(std::span<const std::string> args);

}  // namespace cli
