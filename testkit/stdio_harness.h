// Runs a program as a child with piped standard streams, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/temp_home.h"

namespace testkit {

// Starts `program` with `args` and `environment` ("NAME=value" strings) in a process
// group of its own, its stdin, stdout and stderr on pipes (close-on-exec on our side).
// Reads wait with poll() up to their timeout; while any call waits, both output pipes
// are drained so a chatty child never blocks on a full pipe. The destructor kills the
// group, reaps the child and closes every descriptor. Not thread-safe: one test thread
// drives it. Throws std::runtime_error when the child cannot be started.
class StdioHarness {
  public:
    StdioHarness(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment);
    ~StdioHarness();
    StdioHarness(const StdioHarness&) = delete;
    StdioHarness& operator=(const StdioHarness&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `text` and a line feed; false when the child's stdin is closed.
    bool write_line(std::string_view text);
    // Writes `bytes` as they are; false when the child's stdin is closed.
    bool write_raw(std::string_view bytes);
    // Closes the child's stdin, so that it reads end of input.
    void close_stdin();

    // The next stdout line without its line feed (a last line without one counts), or
    // nullopt on timeout or at end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The same for stderr.
    std::optional<std::string> read_stderr_line(std::chrono::milliseconds timeout);
    // Everything on stderr not read yet, up to its end or the timeout.
    std::string read_stderr_all(std::chrono::milliseconds timeout);

    // The exit code, or 128 + the signal number when a signal ended the child; nullopt
    // when it is still running at the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  private:
    struct OutputPipe {
        int fd = -1;
        std::string buffer;
        bool ended = false;
    };
    using Deadline = std::chrono::steady_clock::time_point;

    // Polls and moves data until `done()` or the deadline; returns `done()`.
    bool pump_until(Deadline deadline, const std::function<bool()>& done);
    // One poll round; false when nothing is left to wait for.
    bool pump_once(int timeout_ms);
    void read_available(OutputPipe& pipe);
    void write_available();
    void reap();
    std::optional<std::string> take_line(OutputPipe& pipe, Deadline deadline);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    OutputPipe stdout_;
    OutputPipe stderr_;
    std::string pending_input_;
    std::optional<int> exit_status_;
};

// How a child that was given no input ended: its exit code (-1 when it did not end in
// time), every stdout line (each with its line feed) and all of stderr.
struct RunOutcome {
    int status;
    std::string out;
    std::string err;
};

// Closes the child's stdin and collects its output until it ends or `timeout` passes
// on a read.
RunOutcome run_to_end(StdioHarness& child, std::chrono::milliseconds timeout);

#ifdef KESTRUNE_BINARY
// The built kestrune with `args`, HOME at `home` and the rest of this environment.
inline StdioHarness start_kestrune(const std::vector<std::string>& args,
                                   const std::filesystem::path& home,
                                   const std::vector<EnvOverride>& overrides = {}) {
    return StdioHarness(KESTRUNE_BINARY, args, environment_with_home(home, overrides));
}
#endif

}  // namespace testkit
