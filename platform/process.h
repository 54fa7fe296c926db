// Child processes: spawn one program with an explicit argument vector and
// environment, feed and collect its standard streams, and wait for it under a
// deadline and a cancellation token.
//
// Every child runs in a new process group whose id is its own pid, with the
// signal mask and dispositions reset, no descriptor of ours but the three
// standard streams, and standard input from /dev/null unless data is given.
// Every child is reaped: when a run stops waiting without killing it, a
// background waiter reaps it once it ends. Thread-safe: runs share nothing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class CancellationToken;

// What to start.
struct ProcessCommand {
    // A name without "/" is looked up on the PATH of the child's environment;
    // anything else is used as it stands (relative to the working directory).
    std::string program;
    // The arguments after the program's own name (argv[1] onwards).
    std::vector<std::string> args;
    // Empty: the runtime's own working directory.
    std::filesystem::path working_directory;
    // "NAME=value" entries; none: the runtime's own environment.
    std::optional<std::vector<std::string>> environment;
    // Written to the child's standard input, which is then closed; none:
    // standard input is /dev/null.
    std::optional<std::string> stdin_data;
    // false: the stream goes to /dev/null.
    bool capture_stdout = true;
    bool capture_stderr = true;
};

enum class OutputStream { Stdout, Stderr };

// What happens to a child still running when the deadline or the token wins.
enum class StopAction {
    Detach,     // stop waiting; the child runs on and is reaped when it ends
    KillChild,  // SIGKILL to the child only, then reap it
    KillGroup,  // SIGTERM to the child's process group, SIGKILL to the child, reap
};

// How to wait.
struct ProcessWait {
    using Clock = std::chrono::steady_clock;
    // The run ends with `TimedOut` at this instant unless it ended before.
    std::optional<Clock::time_point> deadline;
    // The run ends with `TimedOut` when neither stream has produced output for
    // this long (measured from the start, then from the last output).
    std::optional<std::chrono::milliseconds> inactivity_timeout;
    // The run ends with `Cancelled` as soon as this fires. Not owned; must
    // outlive the call.
    const CancellationToken* cancel = nullptr;
    StopAction on_stop = StopAction::KillGroup;
    // Bytes kept of each captured stream; the rest is counted and dropped.
    std::size_t output_limit = std::size_t{16} << 20;
    // Called on the waiting thread with every chunk read, kept or not.
    std::function<void(OutputStream, std::string_view)> on_output;
};

// One captured stream: its first `output_limit` bytes and the count of the rest.
struct CapturedOutput {
    std::string bytes;
    std::uint64_t dropped = 0;
};

// How a reaped child ended: exactly one of the two is present.
struct ExitStatus {
    std::optional<int> exit_code;  // a normal exit
    std::optional<int> signal;     // ended by this signal
    bool success() const { return exit_code == 0; }
};

enum class RunEnd {
    Exited,     // the child exited and both streams reached their end
    TimedOut,   // the deadline or the inactivity limit came first
    Cancelled,  // the token fired first
};

struct ProcessResult {
    RunEnd end = RunEnd::Exited;
    pid_t pid = 0;
    // Present when the child was reaped within the run (always for `Exited`,
    // and after a kill); absent when it was left running.
    std::optional<ExitStatus> status;
    CapturedOutput stdout_output;
    CapturedOutput stderr_output;
};

// A failure to start or to wait, with the system's error number and text.
struct ProcessError {
    int os_error = 0;
    std::string message;  // "<message> (os error N)"
};

// Starts `command` and waits for it as `wait` says. Fails only when the child
// cannot be started (missing program, missing working directory, a program,
// argument, environment entry or directory holding a NUL byte: EINVAL, ...) or the
// wait itself fails; whatever the child does is in the result.
[[nodiscard]] std::expected<ProcessResult, ProcessError> run_process(const ProcessCommand& command,
                                                                     const ProcessWait& wait);

// The runtime's own environment with `overrides` applied in order (a later
// pair replaces an earlier one of the same name); nothing is removed.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// The executable file that `program` names, searched on `path_value` (a
// colon-separated list; an empty entry is `working_directory`, a relative one
// lies below it) when it has no "/"; none when no entry holds an executable
// regular file of that name. Found below a given working directory, the path
// is absolute, so it still holds once the child has changed into it.
std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  std::string_view path_value,
                                                  const std::filesystem::path& working_directory);

}  // namespace platform
