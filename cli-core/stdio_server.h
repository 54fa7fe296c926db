// The stdio JSON-Lines server: the program's long-running mode.
#pragma once

#include <chrono>
#include <string>

#include "cli-core/handler/method_table.h"
#include "cli-core/handler/profile.h"

namespace cli_core {

// The server's start options.
struct StdioOptions {
    std::string runtime_name;    // logged as `runtime` at start-up
    std::string lock_env_var;    // environment variable that overrides the lock path
    std::string lock_file_name;  // lock file name inside ".kestrune"
    bool acquire_lock = true;
    bool start_backup_gc = true;
    RuntimeProfile profile = RuntimeProfile::Local;
    // At shutdown, how long a host that takes no output is waited for.
    std::chrono::milliseconds output_stall_limit{5000};
};

// Serves requests from standard input until it ends or fails, answering the control
// methods inline and running every other request as a thread of its own; every line goes
// through one output channel to one writer thread that owns standard output. An exception
// that escapes a request's handler is logged and becomes that request's error answer
// (-3 "internal error: …"), so every request gets exactly one answer. At the end
// of input it waits up to 5 s for running requests, cancels the rest, writes every
// queued line while the host reads (giving up once the host has taken nothing for
// `output_stall_limit`), releases the lock and returns. Threads of requests that ignored the
// cancellation may still be running when it returns: the caller ends the process
// without running static destructors. Does not return when the lock fails.
void run_stdio_with_options(const StdioOptions& options, const handler::MethodTable& table);

// The server over other descriptors, after logging has started (for tests).
void serve_stdio(const StdioOptions& options, const handler::MethodTable& table, int input_fd,
                 int output_fd);

}  // namespace cli_core
