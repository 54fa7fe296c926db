/*
 * Runs a child program on three pipes and drives it from one thread with a single poll loop. The
 * constructor spawns the child in its own process group and opens a pidfd for it. Every read,
 * write and wait then calls pump_until with a completion predicate. Each pump_once round polls
 * whichever of stdout, stderr, the pidfd and stdin (only while input is queued) still matter, and
 * appends output, writes queued input or reaps the child. Because every wait runs the same loop,
 * both output pipes keep draining whatever the caller waits for.
 */
#include "testkit/stdio_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace testkit {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// How long a write waits for a child that does not read its stdin.
constexpr std::chrono::seconds kWriteTimeout{10};

using platform::UniqueFd;

// Each end owns its descriptor. Ends not released to the harness are closed when the PipeEnds
// leaves scope. For the child's ends that happens once the constructor returns, which is what lets
// EOF be seen after the child exits.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};

[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error("stdio harness: " + what + ": " + platform::os_error_text(error));
}

PipeEnds make_pipe() {
    std::array<int, 2> fds{};
    // O_CLOEXEC keeps these ends out of any other child; the dup2 file actions in spawn give this
    // child copies without the flag.
    if (pipe2(fds.data(), O_CLOEXEC) != 0) fail("pipe2", errno);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl", errno);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The pointers borrow from `strings`, which must outlive the returned vector; the trailing nullptr
// terminates the argv or envp array.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the child in a new process group with the three pipe ends as its standard
// streams and SIGPIPE back at its default, whatever this process does with it.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const PipeEnds& in, const PipeEnds& out,
            const PipeEnds& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Group 0 with POSIX_SPAWN_SETPGROUP makes the child lead a new group whose id equals its pid,
    // which kill_group relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_strings{program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(environment);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start " + program.string(), error);
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death maps shell-style, so SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void kill_group(pid_t pid) {
    // A negative pid signals the whole group, so processes the program started are killed too.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);  // in case it left its group
}

// write(2) that reports a closed pipe as EPIPE without raising SIGPIPE in this process.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    // With SIGPIPE blocked in this thread, a write to a pipe with no reader leaves the signal
    // pending and returns EPIPE instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec no_wait{};
        // Consumes that pending SIGPIPE without waiting, so restoring the old mask below does not
        // deliver it.
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // errno is saved before the mask calls and put back, so the caller sees the write's own error.
    errno = error;
    return written;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // Rounded up, so a deadline 0.2 ms away gives 1 ms rather than 0. A past deadline gives a
    // negative count, clamped to 0. The upper bound keeps the value within poll's int timeout.
    const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

}  // namespace

StdioHarness::StdioHarness(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    PipeEnds in = make_pipe();
    PipeEnds out = make_pipe();
    PipeEnds err = make_pipe();
    // Only this write end is non-blocking, so write_available writes what fits and leaves the rest
    // queued rather than stalling the loop. Reads happen only after poll reports readiness.
    set_nonblocking(in.write.get());
    const pid_t pid = spawn(program, args, environment, in, out, err);
    // Called directly: this glibc's <sys/pidfd.h> lacks C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The child is already running, and no destructor runs when a constructor throws, so it is
    // killed and reaped here first.
    if (pidfd < 0) {
        const int error = errno;
        kill_group(pid);
        wait_status(pid);
        fail("pidfd_open", error);
    }
    // Descriptors move into plain int members only after the last possible throw; the child's
    // copies of its ends are closed when the PipeEnds leave scope.
    pid_ = pid;
    pidfd_ = pidfd;
    stdin_fd_ = in.write.release();
    stdout_.fd = out.read.release();
    stderr_.fd = err.read.release();
}

StdioHarness::~StdioHarness() {
    close_fd(stdin_fd_);
    // Once exit_status_ holds a value, the child has been reaped, and the kill and wait are
    // skipped.
    if (!exit_status_) {
        kill_group(pid_);
        reap();
    }
    close_fd(pidfd_);
    close_fd(stdout_.fd);
    close_fd(stderr_.fd);
}

bool StdioHarness::write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    return write_raw(line);
}

// Queues the bytes and pumps for up to kWriteTimeout. If the child has not taken them all by then,
// false is returned and the rest stays queued for later rounds.
bool StdioHarness::write_raw(std::string_view bytes) {
    if (stdin_fd_ < 0) return false;
    pending_input_ += bytes;
    pump_until(std::chrono::steady_clock::now() + kWriteTimeout,
               [this] { return pending_input_.empty(); });
    // stdin_fd_ is checked too: write_available closes stdin on a hard error such as EPIPE after
    // the child exits, which also empties the queue.
    return pending_input_.empty() && stdin_fd_ >= 0;
}

void StdioHarness::close_stdin() {
    pending_input_.clear();
    close_fd(stdin_fd_);
}

std::optional<std::string> StdioHarness::read_line(std::chrono::milliseconds timeout) {
    return take_line(stdout_, std::chrono::steady_clock::now() + timeout);
}

std::optional<std::string> StdioHarness::read_stderr_line(std::chrono::milliseconds timeout) {
    return take_line(stderr_, std::chrono::steady_clock::now() + timeout);
}

std::string StdioHarness::read_stderr_all(std::chrono::milliseconds timeout) {
    pump_until(std::chrono::steady_clock::now() + timeout, [this] { return stderr_.ended; });
    // Takes the buffer, so lines already taken by read_stderr_line are not returned again; on
    // timeout it returns whatever has arrived.
    return std::exchange(stderr_.buffer, {});
}

std::optional<int> StdioHarness::wait_exit(std::chrono::milliseconds timeout) {
    pump_until(std::chrono::steady_clock::now() + timeout,
               [this] { return exit_status_.has_value(); });
    return exit_status_;
}

// Waits for a full line or the pipe's end. With "a\nb\n" buffered, the first call returns "a" and
// leaves "b\n".
std::optional<std::string> StdioHarness::take_line(OutputPipe& pipe, Deadline deadline) {
    pump_until(deadline,
               [&pipe] { return pipe.ended || pipe.buffer.find('\n') != std::string::npos; });
    const std::size_t end = pipe.buffer.find('\n');
    if (end != std::string::npos) {
        std::string line = pipe.buffer.substr(0, end);
        pipe.buffer.erase(0, end + 1);
        return line;
    }
    // At end of output, a trailing fragment without a line feed comes back as the last line; an
    // ended, empty buffer gives nullopt.
    if (pipe.ended && !pipe.buffer.empty()) return std::exchange(pipe.buffer, {});
    return std::nullopt;
}

bool StdioHarness::pump_until(Deadline deadline, const std::function<bool()>& done) {
    while (!done()) {
        const int wait_ms = milliseconds_until(deadline);
        // Stops when nothing is left to poll, since done() can no longer change, or after a round
        // made with a zero timeout at or past the deadline. done() is checked again because that
        // round may have satisfied it.
        if (!pump_once(wait_ms) || wait_ms == 0) return done();
    }
    return true;
}

bool StdioHarness::pump_once(int timeout_ms) {
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    auto watch = [&](bool wanted, int fd, short events) {
        if (wanted && fd >= 0) watched[count++] = pollfd{fd, events, 0};
    };
    watch(!stdout_.ended, stdout_.fd, POLLIN);
    watch(!stderr_.ended, stderr_.fd, POLLIN);
    watch(!exit_status_, pidfd_, POLLIN);
    watch(!pending_input_.empty(), stdin_fd_, POLLOUT);
    if (count == 0) return false;
    // A timeout, or a poll error including EINTR, counts as a finished round; pump_until then
    // checks the deadline.
    if (poll(watched.data(), count, timeout_ms) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        // Any event, including POLLHUP or POLLERR, triggers the read, reap or write, which then
        // meets the end of file or the error itself.
        if (watched[i].revents == 0) continue;
        const int fd = watched[i].fd;
        if (fd == stdout_.fd) read_available(stdout_);
        if (fd == stderr_.fd) read_available(stderr_);
        // The pidfd becomes readable when the child exits, so waitpid in reap does not block here.
        if (fd == pidfd_) reap();
        if (fd == stdin_fd_) write_available();
    }
    return true;
}

void StdioHarness::read_available(OutputPipe& pipe) {
    std::array<char, kReadSize> data;
    const ssize_t got = ::read(pipe.fd, data.data(), data.size());
    if (got > 0) {
        pipe.buffer.append(data.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        pipe.ended = true;
    }
}

void StdioHarness::write_available() {
    // A partial write removes only the bytes written; a hard error such as EPIPE closes stdin.
    const ssize_t written = write_without_sigpipe(stdin_fd_, pending_input_);
    if (written >= 0) {
        pending_input_.erase(0, static_cast<std::size_t>(written));
    } else if (errno != EAGAIN && errno != EINTR) {
        close_stdin();
    }
}

void StdioHarness::reap() { exit_status_ = wait_status(pid_); }

// Reads stdout to its end, then stderr, then the exit. Each call gets the full timeout, so the
// total wait can exceed `timeout` several times.
RunOutcome run_to_end(StdioHarness& child, std::chrono::milliseconds timeout) {
    child.close_stdin();
    std::string out;
    while (auto line = child.read_line(timeout)) out += *line + "\n";
    std::string err = child.read_stderr_all(timeout);
    return {child.wait_exit(timeout).value_or(-1), std::move(out), std::move(err)};
}

}  // namespace testkit
