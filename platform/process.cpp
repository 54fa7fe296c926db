#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/cancellation_token.h"
#include "platform/os_error.h"
#include "platform/process_reaper.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

extern char** environ;

namespace platform {
namespace {

using Clock = ProcessWait::Clock;

ProcessError os_failure(int error_number) {
    return ProcessError{error_number, os_error_text(error_number)};
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::expected<Pipe, ProcessError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_failure(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

ExitStatus exit_status_of(int status) {
    if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
    return ExitStatus{std::nullopt, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

ExitStatus reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_status_of(status);
}

// How the child `pid` ended, without reaping it (so its id stays taken); none
// while it runs. `block`: waits for its end.
std::optional<ExitStatus> peek_exit(pid_t pid, bool block) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (info.si_pid != pid) return std::nullopt;
    if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
    return ExitStatus{std::nullopt, info.si_status};
}

std::optional<std::string_view> path_of_environment(const ProcessCommand& command) {
    if (!command.environment) {
        const char* path = std::getenv("PATH");
        if (path == nullptr) return std::nullopt;
        return std::string_view(path);
    }
    for (const auto& entry : *command.environment) {
        if (entry.starts_with("PATH=")) return std::string_view(entry).substr(5);
    }
    return std::nullopt;
}

// The file to execute: `program` itself when it holds a "/", else the first
// executable of that name on the child's PATH.
std::expected<std::string, ProcessError> executable_path(const ProcessCommand& command) {
    if (command.program.empty()) return std::unexpected(os_failure(ENOENT));
    if (command.program.find('/') != std::string::npos) return command.program;
    // The search list that exec uses when PATH is unset.
    const std::string_view path = path_of_environment(command).value_or("/bin:/usr/bin");
    auto found = find_program(command.program, path, command.working_directory);
    if (!found) return std::unexpected(os_failure(ENOENT));
    return found->string();
}

// The descriptors of a spawned child that the parent keeps.
struct SpawnedChild {
    pid_t pid = 0;
    UniqueFd pidfd;
    UniqueFd stdin_pipe;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

// posix_spawn's two attribute objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Fresh process group, empty signal mask, default dispositions (the runtime
    // ignores SIGPIPE, which a child must not inherit).
    void set_attributes() {
        ::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t signals;
        ::sigemptyset(&signals);
        ::posix_spawnattr_setsigmask(&attributes, &signals);
        ::sigfillset(&signals);
        ::sigdelset(&signals, SIGKILL);
        ::sigdelset(&signals, SIGSTOP);
        ::posix_spawnattr_setsigdefault(&attributes, &signals);
    }

    // Connects `target` (0, 1 or 2) to `pipe_end`, or to /dev/null.
    void connect(int target, const UniqueFd& pipe_end) {
        if (pipe_end.valid()) {
            ::posix_spawn_file_actions_adddup2(&actions, pipe_end.get(), target);
        } else {
            ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                               target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The child's ends of its three standard streams and the parent's.
struct StreamPipes {
    Pipe in, out, err;
};

std::expected<StreamPipes, ProcessError> make_stream_pipes(const ProcessCommand& command) {
    StreamPipes pipes;
    for (auto [wanted, pipe] : {std::pair{command.stdin_data.has_value(), &pipes.in},
                                std::pair{command.capture_stdout, &pipes.out},
                                std::pair{command.capture_stderr, &pipes.err}}) {
        if (!wanted) continue;
        auto made = make_pipe();
        if (!made) return std::unexpected(made.error());
        *pipe = std::move(*made);
    }
    return pipes;
}

// Whether any text of `command` holds a NUL byte: the system would end it there
// and run, or run in, something else.
bool holds_nul(const ProcessCommand& command) {
    const auto has_nul = [](std::string_view text) { return text.contains('\0'); };
    return has_nul(command.program) || std::ranges::any_of(command.args, has_nul) ||
           has_nul(command.working_directory.native()) ||
           (command.environment && std::ranges::any_of(*command.environment, has_nul));
}

std::expected<SpawnedChild, ProcessError> spawn(const ProcessCommand& command) {
    if (holds_nul(command)) return std::unexpected(os_failure(EINVAL));
    auto executable = executable_path(command);
    if (!executable) return std::unexpected(executable.error());
    auto pipes = make_stream_pipes(command);
    if (!pipes) return std::unexpected(pipes.error());

    SpawnSetup setup;
    setup.set_attributes();
    setup.connect(0, pipes->in.read_end);
    setup.connect(1, pipes->out.write_end);
    setup.connect(2, pipes->err.write_end);
    if (!command.working_directory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory.c_str());
    }
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    std::vector<std::string> argv_texts{command.program};
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    auto argv = c_strings(argv_texts);
    std::vector<char*> envp;
    if (command.environment) envp = c_strings(*command.environment);

    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, executable->c_str(), &setup.actions, &setup.attributes,
                                     argv.data(), command.environment ? envp.data() : environ);
    if (failed != 0) return std::unexpected(os_failure(failed));

    SpawnedChild child;
    child.pid = pid;
    child.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!child.pidfd.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        reap_blocking(pid);
        return std::unexpected(os_failure(error));
    }
    child.stdin_pipe = std::move(pipes->in.write_end);
    child.stdout_pipe = std::move(pipes->out.read_end);
    child.stderr_pipe = std::move(pipes->err.read_end);
    for (const UniqueFd* fd : {&child.stdin_pipe, &child.stdout_pipe, &child.stderr_pipe}) {
        if (fd->valid()) set_nonblocking(fd->get());
    }
    return child;
}

// An eventfd that a cancellation token's callback signals, so that it wakes
// the same poll that watches the child.
class CancelWakeup {
public:
    explicit CancelWakeup(const CancellationToken* token) {
        if (token == nullptr) return;
        fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int fd = fd_.get();
        registration_ = token->on_cancel([fd] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        });
    }
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;  // declared first: the registration must go before the descriptor
    CancelRegistration registration_;
};

// The state of one run between spawn and its end.
class Run {
public:
    Run(SpawnedChild child, const ProcessCommand& command, const ProcessWait& wait,
        ProcessReaper& reaper)
        : child_(std::move(child)),
          wait_(wait),
          reaper_(reaper),
          stdin_data_(command.stdin_data.value_or("")) {
        result_.pid = child_.pid;
        if (child_.stdin_pipe.valid() && stdin_data_.empty()) child_.stdin_pipe.reset();
    }

    // Whatever ends the run (an exception in a callback included), the child is
    // reaped, or stopped as the wait says and handed to the reaper.
    ~Run() {
        if (!done_) stop(wait_.on_stop);
    }

    std::expected<ProcessResult, ProcessError> wait() {
        if (wait_.on_spawn) wait_.on_spawn(child_.pid);
        const CancelWakeup wakeup(wait_.cancel);
        last_output_ = Clock::now();
        while (!streams_closed() || !exited()) {
            // Checked on every pass, and a pass reads a bounded amount, so a child
            // that keeps its pipe full cannot delay the token or the limits.
            if (cancelled()) return interrupted(RunEnd::Cancelled);
            const auto timeout = poll_timeout();
            if (!timeout) return interrupted(RunEnd::TimedOut);
            if (auto polled = poll_once(*timeout, wakeup.fd()); !polled)
                return std::unexpected(polled.error());
        }
        if (stdin_written_ < stdin_data_.size() && !result_.stdin_error) result_.stdin_error = EPIPE;
        result_.child_exited = true;
        result_.status = reap_blocking(child_.pid);
        done_ = true;
        return std::move(result_);
    }

private:
    static constexpr int kReadsPerPass = 4;

    bool exited() const { return result_.status.has_value(); }
    bool cancelled() const { return wait_.cancel != nullptr && wait_.cancel->is_cancelled(); }
    bool streams_closed() const {
        return !child_.stdout_pipe.valid() && !child_.stderr_pipe.valid();
    }

    // Milliseconds until the nearest limit (-1 for none); none once one passed.
    std::optional<int> poll_timeout() const {
        std::optional<Clock::time_point> limit = wait_.deadline;
        if (wait_.inactivity_timeout &&
            *wait_.inactivity_timeout < Clock::time_point::max() - last_output_) {
            const auto idle_limit = last_output_ + *wait_.inactivity_timeout;
            if (!limit || idle_limit < *limit) limit = idle_limit;
        }
        if (!limit) return -1;
        const auto now = Clock::now();
        if (now >= *limit) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
        return static_cast<int>(std::min<long long>(left, 1 << 30));
    }

    std::expected<void, ProcessError> poll_once(int timeout_ms, int wakeup_fd) {
        std::array<pollfd, 5> fds{};
        fds[0] = {child_.stdout_pipe.get(), POLLIN, 0};
        fds[1] = {child_.stderr_pipe.get(), POLLIN, 0};
        fds[2] = {child_.stdin_pipe.get(), POLLOUT, 0};
        fds[3] = {exited() ? -1 : child_.pidfd.get(), POLLIN, 0};
        fds[4] = {wakeup_fd, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
            if (errno == EINTR) return {};
            return std::unexpected(os_failure(errno));
        }
        if (fds[0].revents != 0)
            drain(child_.stdout_pipe, OutputStream::Stdout, result_.stdout_output);
        if (fds[1].revents != 0)
            drain(child_.stderr_pipe, OutputStream::Stderr, result_.stderr_output);
        if (fds[2].revents != 0) feed_stdin();
        if (fds[3].revents != 0) result_.status = peek_exit(child_.pid, false);
        return {};
    }

    // Reads a bounded amount of what the pipe holds, less once the token fired or a
    // limit passed; closes the pipe at its end or on an error.
    void drain(UniqueFd& pipe, OutputStream stream, CapturedOutput& output) {
        std::array<char, 65536> buffer;
        for (int reads = 0; reads < kReadsPerPass;) {
            if (reads > 0 && (cancelled() || !poll_timeout())) return;
            const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return;
            if (count <= 0) {
                pipe.reset();
                return;
            }
            keep(std::string_view(buffer.data(), static_cast<std::size_t>(count)), stream, output);
            ++reads;
        }
    }

    void keep(std::string_view chunk, OutputStream stream, CapturedOutput& output) {
        last_output_ = Clock::now();
        output.line_feeds += static_cast<std::uint64_t>(std::ranges::count(chunk, '\n'));
        if (wait_.keep == OutputKeep::Tail) {
            keep_tail(chunk, output);
        } else {
            const std::size_t room =
                wait_.output_limit - std::min(wait_.output_limit, output.bytes.size());
            const std::size_t kept = std::min(room, chunk.size());
            output.bytes.append(chunk.substr(0, kept));
            output.dropped += chunk.size() - kept;
        }
        if (wait_.on_output) wait_.on_output(stream, chunk);
        if (wait_.on_captured) wait_.on_captured(result_.stdout_output, result_.stderr_output);
    }

    // Appends, and once past the limit cuts the front back to the tail size (only
    // when twice that has gathered, so each byte is moved about once).
    void keep_tail(std::string_view chunk, CapturedOutput& output) const {
        output.bytes.append(chunk);
        const std::size_t high = output.dropped == 0
                                     ? std::max(wait_.output_limit, wait_.tail_bytes)
                                     : 2 * wait_.tail_bytes;
        if (output.bytes.size() <= high) return;
        const std::size_t cut = output.bytes.size() - wait_.tail_bytes;
        output.bytes.erase(0, cut);
        output.dropped += cut;
    }

    void feed_stdin() {
        const auto written = write_all(child_.stdin_pipe.get(),
                                       std::string_view(stdin_data_).substr(stdin_written_));
        if (!written) {
            stdin_written_ += written.error().written;
            if (written.error().error_number == EAGAIN) return;
            // Any other failure: the child closed its end, so the rest is not wanted.
            result_.stdin_error = written.error().error_number;
        } else {
            stdin_written_ = stdin_data_.size();
        }
        child_.stdin_pipe.reset();
    }

    std::expected<ProcessResult, ProcessError> interrupted(RunEnd end) {
        result_.end = end;
        result_.child_exited = exited();
        stop(wait_.on_stop);
        return std::move(result_);
    }

    // Closes the pipes and leaves the child reaped, or with the reaper.
    void stop(StopAction action) {
        done_ = true;
        child_.stdin_pipe.reset();
        child_.stdout_pipe.reset();
        child_.stderr_pipe.reset();
        switch (action) {
            case StopAction::Detach:
                if (exited()) {
                    reap_blocking(child_.pid);
                } else {
                    reaper_.adopt(child_.pid, std::move(child_.pidfd), std::nullopt);
                }
                return;
            case StopAction::KillChild:
                if (!exited()) ::kill(child_.pid, SIGKILL);
                result_.status = reap_blocking(child_.pid);
                return;
            case StopAction::KillGroup:
                ::killpg(child_.pid, SIGTERM);
                if (!exited()) {
                    ::kill(child_.pid, SIGKILL);
                    result_.status = peek_exit(child_.pid, true);
                }
                reaper_.adopt(child_.pid, std::move(child_.pidfd),
                              Clock::now() + kGroupKillDelay);
                return;
        }
    }

    static constexpr auto kGroupKillDelay = std::chrono::seconds(2);

    SpawnedChild child_;
    const ProcessWait& wait_;
    ProcessReaper& reaper_;
    const std::string stdin_data_;
    std::size_t stdin_written_ = 0;
    bool done_ = false;
    Clock::time_point last_output_;
    ProcessResult result_;
};

}  // namespace

std::expected<ProcessResult, ProcessError> run_process(const ProcessCommand& command,
                                                       const ProcessWait& wait) {
    // Started before any child, so that no run ever starts it while ending.
    const auto reaper = ProcessReaper::instance();
    if (!reaper) return std::unexpected(os_failure(reaper.error()));
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    Run run(std::move(*child), command, wait, **reaper);
    return run.wait();
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : overrides) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    return entries;
}

std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  std::string_view path_value,
                                                  const std::filesystem::path& working_directory) {
    if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);
    // Made absolute, a directory names the same place before and after the
    // child changes into its working directory.
    std::error_code error;
    std::filesystem::path base;
    if (!working_directory.empty()) base = std::filesystem::absolute(working_directory, error);
    while (true) {
        const auto colon = path_value.find(':');
        const std::string_view entry = path_value.substr(0, colon);
        std::filesystem::path candidate = base / entry / program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_value.remove_prefix(colon + 1);
    }
}

}  // namespace platform
