#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "platform/process_reaper.h"
#include "platform/process_setup.h"

int main(int argc, char** argv) {
    platform::setup_process();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = cli::run(args);
    // Request threads that ignored the shutdown may still run: end without static
    // destructors, after everything written has left.
    std::fflush(stdout);
    std::fflush(stderr);
    // Stopped process groups would otherwise miss their delayed SIGKILL.
    platform::kill_pending_process_groups();
    std::_Exit(status);
}
