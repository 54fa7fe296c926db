// Child processes: spawn one program with an explicit argument vector and
// environment, feed and collect its standard streams, and wait for it under a
// deadline and a cancellation token.
//
// Every child runs in a new process group whose id is its own pid, with the
// signal mask and dispositions reset, no descriptor of ours but the three
// standard streams, and standard input from /dev/null unless data is given.
// Every child is reaped: when a run stops waiting without killing it, the one
// process-wide reaper (platform/process_reaper.h) reaps it once it ends.
// Thread-safe: runs share nothing.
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
    // SIGTERM to the child's process group and SIGKILL to the child at once, then
    // SIGKILL to the group 2 s later (the reaper sends it and reaps the child).
    KillGroup,
};

// Which bytes of a long stream are kept.
enum class OutputKeep {
    Head,  // the first `output_limit` bytes
    Tail,  // all up to `output_limit` bytes; past that only the last `tail_bytes` or more
};

// One captured stream: the bytes kept (see OutputKeep), the count of the others
// and the count of line feeds in the whole stream.
struct CapturedOutput {
    std::string bytes;
    std::uint64_t dropped = 0;  // after `bytes` in Head mode, before them in Tail mode
    std::uint64_t line_feeds = 0;
    std::uint64_t total() const { return bytes.size() + dropped; }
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
    OutputKeep keep = OutputKeep::Head;
    std::size_t tail_bytes = std::size_t{64} << 10;
    // Called on the waiting thread once the child has started, with its id.
    std::function<void(pid_t)> on_spawn;
    // Called on the waiting thread with every chunk read, kept or not.
    std::function<void(OutputStream, std::string_view)> on_output;
    // Called on the waiting thread after every chunk read, with both streams as
    // kept so far (stdout, stderr).
    std::function<void(const CapturedOutput&, const CapturedOutput&)> on_captured;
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
    // Present when the child ended within the run (always for `Exited`, and after a
    // kill); absent when it was left running.
    std::optional<ExitStatus> status;
    // The child ended on its own before the run ended: always for `Exited`; for
    // `TimedOut` and `Cancelled` when the limit came while a descendant still held
    // a stream open (`status` is then the child's own).
    bool child_exited = false;
    CapturedOutput stdout_output;
    CapturedOutput stderr_output;
    // The errno of a write of `stdin_data` that failed, EPIPE also when the child
    // ended without taking all of it; the rest was not written.
    std::optional<int> stdin_error;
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
