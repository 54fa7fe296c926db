/*
 * Tests run_process, which runs a ProcessCommand (program, arguments, environment, working
 * directory, standard input data) under the limits of a ProcessWait (deadline, inactivity timeout,
 * cancellation token, output bound and keep mode, stop action) and returns a ProcessResult holding
 * both captured streams, how the run ended and the exit status. Helpers build commands and waits,
 * count descriptors and threads through /proc/self, and wait for the end of any process through a
 * pidfd. Further tests cover detached children reaped without a thread each, ending the whole
 * process group, which descriptors a child gets and its SIGPIPE disposition, plus environment_with
 * and find_program.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/cancellation_token.h"
#include "testkit/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

ProcessCommand program(std::string name, std::vector<std::string> args = {}) {
    ProcessCommand command;
    command.program = std::move(name);
    command.args = std::move(args);
    return command;
}

// The whole script goes to sh -c as one argument.
ProcessCommand shell(std::string script) { return program("sh", {"-c", std::move(script)}); }

// The deadline is absolute, counted from the moment within is called, so it is built just before
// each run.
ProcessWait within(std::chrono::milliseconds limit) {
    ProcessWait wait;
    wait.deadline = ProcessWait::Clock::now() + limit;
    return wait;
}

// On failure the error's message is recorded and a default result comes back, so the test still
// reaches its own checks; the default argument is evaluated on each call, giving each run its own
// 20 s.
ProcessResult run_ok(const ProcessCommand& command, const ProcessWait& wait = within(20s)) {
    auto result = run_process(command, wait);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or(ProcessResult{});
}

// Each count includes the iterator's own open descriptor, so only differences between counts are
// meaningful.
std::size_t open_descriptor_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
}

// Waits until `pid` (not necessarily our child) has ended.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd can be opened for any process, not only a child; ESRCH means the process is already
    // gone, which counts as ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    // The pidfd becomes readable when the process ends, so poll returns 1; on timeout it returns
    // 0.
    const bool ended = ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return ended;
}

TEST(ProcessTest, CapturesBothStreamsAndTheExitCode) {
    // printf writes no line feed, so the captured bytes compare exactly; exit 3 gives a failed
    // status.
    const auto result = run_ok(shell("printf out; printf err >&2; exit 3"));
    EXPECT_EQ(result.end, RunEnd::Exited);
    EXPECT_EQ(result.stdout_output.bytes, "out");
    EXPECT_EQ(result.stderr_output.bytes, "err");
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.status->exit_code, 3);
    EXPECT_FALSE(result.status->success());
}

TEST(ProcessTest, ReportsTheSignalThatEndedTheChild) {
    // The shell sends SIGKILL to itself, so the status holds a signal and no exit code.
    const auto result = run_ok(shell("kill -KILL $$"));
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.status->signal, SIGKILL);
    EXPECT_FALSE(result.status->exit_code.has_value());
}

TEST(ProcessTest, UsesTheGivenEnvironmentAndItsPathForLookup) {
    testkit::TempDir dir;
    const auto tool = dir.path() / "greet";
    std::ofstream(tool) << "#!/bin/sh\necho \"hello $WHO\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

    auto command = program("greet");
    // The program is looked up through the PATH in command.environment, not the test process's own
    // PATH.
    command.environment = {"PATH=" + dir.path().string(), "WHO=child"};
    const auto result = run_ok(command);
    EXPECT_EQ(result.stdout_output.bytes, "hello child\n");

    command.environment = {"PATH=/usr/bin:/bin"};
    // Without the tool's directory in PATH the run itself fails, with the ENOENT text from
    // os_error_text.
    const auto missing = run_process(command, within(20s));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(ProcessTest, RelativeWorkingDirectoryAndPathEntriesNameTheChildsDirectories) {
    testkit::TempDir dir;
    for (const char* relative : {"work/here", "work/bin/there"}) {
        const auto script = dir.path() / relative;
        std::filesystem::create_directories(script.parent_path());
        std::ofstream(script) << "#!/bin/sh\necho " << script.filename().string() << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    const auto previous = std::filesystem::current_path();
    // Relative names are taken from the test process's current directory; it is restored before
    // the ASSERTs so that a failure cannot leave it changed.
    std::filesystem::current_path(dir.path());
    // An empty PATH entry is the child's working directory, "bin" a directory in it.
    auto command = program("here");
    command.working_directory = "work";
    command.environment = {"PATH=:bin:/usr/bin:/bin"};
    const auto here = run_process(command, within(20s));
    // "there" can be found only if "bin" is taken from dir/work, since dir/bin does not exist.
    command.program = "there";
    const auto there = run_process(command, within(20s));
    std::filesystem::current_path(previous);
    ASSERT_TRUE(here.has_value()) << here.error().message;
    EXPECT_EQ(here->stdout_output.bytes, "here\n");
    ASSERT_TRUE(there.has_value()) << there.error().message;
    EXPECT_EQ(there->stdout_output.bytes, "there\n");
}

TEST(ProcessTest, RefusesTextsThatHoldANulByte) {
    // The system would end each of these at the NUL and run something else.
    const std::string nul("\0", 1);
    // Four commands, each with a NUL in a different field: the program, an argument, the working
    // directory and an environment entry.
    ProcessCommand commands[] = {program("echo" + nul + "x"), program("echo", {"a" + nul + "b"}),
                                 program("echo"), program("echo")};
    commands[2].working_directory = "/tmp" + nul + "x";
    commands[3].environment = {"A=b" + nul + "c"};
    for (const auto& command : commands) {
        const auto result = run_process(command, within(20s));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().os_error, EINVAL);
    }
}

TEST(ProcessTest, EnvironmentWithReplacesAndAddsNames) {
    ::setenv("KESTRUNE_PROCESS_TEST", "old", 1);
    const auto entries =
        environment_with({{"KESTRUNE_PROCESS_TEST", "a"}, {"KESTRUNE_PROCESS_TEST", "b"}});
    EXPECT_EQ(
        std::ranges::count_if(
            entries, [](const std::string& e) { return e.starts_with("KESTRUNE_PROCESS_TEST="); }),
        1);
    EXPECT_NE(std::ranges::find(entries, "KESTRUNE_PROCESS_TEST=b"), entries.end());
}

TEST(ProcessTest, RunsInTheWorkingDirectoryAndFailsWhenItIsMissing) {
    testkit::TempDir dir;
    auto command = shell("pwd");
    command.working_directory = dir.path();
    // The canonical path is expected, so a temporary directory reached through a link still
    // matches what the child reports.
    EXPECT_EQ(run_ok(command).stdout_output.bytes,
              std::filesystem::canonical(dir.path()).string() + "\n");

    command.working_directory = dir.path() / "missing";
    const auto result = run_process(command, within(20s));
    ASSERT_FALSE(result.has_value());
    // A missing working directory fails the run with ENOENT instead of producing a child exit
    // status.
    EXPECT_EQ(result.error().os_error, ENOENT);
}

TEST(ProcessTest, StandardInputIsEmptyUnlessDataIsGiven) {
    // Without stdin_data the child reads end of input at once, so cat exits with no output instead
    // of blocking.
    EXPECT_EQ(run_ok(program("cat")).stdout_output.bytes, "");

    // More than a pipe holds in both directions: feeding and reading interleave.
    auto command = program("cat");
    // 1 << 20 is 1,048,576 bytes.
    command.stdin_data = std::string(1 << 20, 'x');
    const auto result = run_ok(command);
    EXPECT_EQ(result.stdout_output.bytes, *command.stdin_data);
}

TEST(ProcessTest, KeepsOutputWithinTheBoundAndCountsTheRest) {
    auto wait = within(20s);
    // Only 1000 bytes are kept, but on_output still sees every chunk.
    wait.output_limit = 1000;
    std::size_t seen = 0;
    wait.on_output = [&](OutputStream stream, std::string_view chunk) {
        EXPECT_EQ(stream, OutputStream::Stdout);
        seen += chunk.size();
    };
    const auto result = run_ok(program("head", {"-c", "100000", "/dev/zero"}), wait);
    EXPECT_EQ(result.stdout_output.bytes.size(), 1000u);
    // 100,000 written − 1000 kept = 99,000 dropped.
    EXPECT_EQ(result.stdout_output.dropped, 99000u);
    EXPECT_EQ(seen, 100000u);
}

TEST(ProcessTest, DeadlineKillsTheChild) {
    // A deadline is not an error: the result has a value, ended TimedOut, with the killed child
    // reaped.
    const auto result = run_ok(program("sleep", {"30"}), within(100ms));
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    ASSERT_TRUE(result.status.has_value()) << "killed and reaped within the run";
    EXPECT_TRUE(result.status->signal.has_value());
}

TEST(ProcessTest, InactivityLimitEndsASilentChild) {
    ProcessWait wait;
    // No deadline here; only 100 ms without output ends the run.
    wait.inactivity_timeout = 100ms;
    const auto result = run_ok(program("sleep", {"30"}), wait);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
}

TEST(ProcessTest, CancelFromAnotherThreadWakesTheWaitAndKillsTheGroup) {
    CancellationToken token;
    std::promise<pid_t> grandchild;
    ProcessWait wait;  // no deadline: only the token can end this run
    wait.cancel = &token;
    wait.on_output = [&](OutputStream, std::string_view chunk) {
        // The only output is the background sleep's pid from echo $!.
        grandchild.set_value(std::stoi(std::string(chunk)));
    };
    std::thread canceller([&] {
        // Cancelling only after the pid arrives makes sure that the group already holds the
        // sleeper.
        grandchild.get_future().wait();
        token.cancel();
    });
    const auto result = run_ok(shell("sleep 1000 & echo $!; wait"), wait);
    canceller.join();
    EXPECT_EQ(result.end, RunEnd::Cancelled);
    // stoi stops at the trailing line feed.
    const pid_t sleeper = std::stoi(result.stdout_output.bytes);
    EXPECT_TRUE(ends_within(sleeper, 5s)) << "the group's other members got SIGTERM";
}

TEST(ProcessTest, AlreadyCancelledTokenStopsAtOnce) {
    CancellationToken token;
    // Cancelled before the run, so it ends Cancelled without waiting on sleep.
    token.cancel();
    ProcessWait wait;
    wait.cancel = &token;
    EXPECT_EQ(run_ok(program("sleep", {"30"}), wait).end, RunEnd::Cancelled);
}

TEST(ProcessTest, DetachedChildRunsOnAndIsReapedWhenItEnds) {
    auto wait = within(50ms);
    // With Detach, a timed-out child is left running: the status is empty, but the pid is
    // reported.
    wait.on_stop = StopAction::Detach;
    const auto result = run_ok(program("sleep", {"30"}), wait);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_FALSE(result.status.has_value());
    // Signal 0 only checks that the process exists.
    ASSERT_EQ(::kill(result.pid, 0), 0) << "still running";

    ::kill(result.pid, SIGKILL);
    // The background waiter reaps it. WNOWAIT looks without reaping, so only
    // the waiter can make the child disappear.
    const auto reaped = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(result.pid), &info, WEXITED | WNOHANG | WNOWAIT) <
                   0 &&
               errno == ECHILD;
    };
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // Polls every 1 ms, for up to 5 s.
    while (!reaped() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(reaped());
}

std::size_t thread_count() {
    // Each entry of /proc/self/task is one thread of this process.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

TEST(ProcessTest, AbandonedChildrenShareOneReaperThread) {
    run_ok(program("true"));  // the reaper, if any, exists from here on
    const std::size_t before = thread_count();
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        auto wait = within(10ms);
        wait.on_stop = StopAction::Detach;
        children.push_back(run_ok(program("sleep", {"30"}), wait).pid);
    }
    // Four detached children must add no threads.
    EXPECT_EQ(thread_count(), before) << "no thread per abandoned child";
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        EXPECT_TRUE(ends_within(child, 5s));
    }
}

TEST(ProcessTest, CancelIsFeltPromptlyWhileTheChildKeepsItsPipeFull) {
    CancellationToken token;
    // Used as a flag: cancelled when the run returns; the canceller waits up to 30 s on it and
    // then kills the child so that the test cannot hang.
    CancellationToken returned;
    // Atomic, because the output callback and the canceller thread both touch it.
    std::atomic<std::uint64_t> seen = 0;
    std::atomic<pid_t> child = 0;
    ProcessWait wait;
    wait.cancel = &token;
    wait.on_spawn = [&](pid_t pid) { child = pid; };
    // A slow consumer: `yes` refills the pipe faster than it is read.
    wait.on_output = [&](OutputStream, std::string_view chunk) {
        seen += chunk.size();
        // Sleeping 1 ms per chunk reads slower than yes writes, so the pipe stays full.
        std::this_thread::sleep_for(1ms);
    };
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        while (seen < (std::uint64_t{4} << 20)) std::this_thread::yield();
        cancelled_at = std::chrono::steady_clock::now();
        token.cancel();
        // A run that does not feel the token would read for ever.
        if (!returned.wait_for(30s)) ::kill(child, SIGKILL);
    });
    const auto result = run_process(program("yes"), wait);
    const auto returned_at = std::chrono::steady_clock::now();
    returned.cancel();
    canceller.join();
    const auto latency = returned_at - cancelled_at;
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->end, RunEnd::Cancelled);
    // Ended by the cancel, not by the fallback kill.
    EXPECT_LT(latency, 10s);
}

TEST(ProcessTest, TailModeKeepsTheEndAndCountsEveryLineFeed) {
    auto wait = within(20s);
    // Tail mode keeps the end of the output instead of the start.
    wait.keep = OutputKeep::Tail;
    wait.output_limit = 1000;
    wait.tail_bytes = 100;
    const auto result = run_ok(program("seq", {"1", "100000"}), wait);
    const auto& out = result.stdout_output;
    // seq prints one line per number, so 100,000 line feeds.
    EXPECT_EQ(out.line_feeds, 100000u);
    // Lengths with their line feeds: 9×2 + 90×3 + 900×4 + 9000×5 + 90000×6 + 1×7 = 588,895 bytes.
    EXPECT_EQ(out.total(), 588895u);
    EXPECT_GE(out.bytes.size(), 100u);
    // The kept bytes must hold at least tail_bytes and at most the stated bound beyond it.
    EXPECT_LE(out.bytes.size(), 200u + 65536u);
    // The last two lines must come through whole.
    EXPECT_TRUE(out.bytes.ends_with("\n99999\n100000\n"));
}

TEST(ProcessTest, LimitAfterTheExitEndsTheGroupAndKeepsTheExit) {
    // The shell exits at once; its background child holds standard output open.
    ProcessWait wait;
    wait.inactivity_timeout = 300ms;
    // The shell's exit leaves the background sleep holding the output pipe, so the inactivity
    // limit ends the run.
    const auto result = run_ok(shell("sleep 100 & echo $!; exit 4"), wait);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    // The run is TimedOut, yet the shell's exit code 4 is kept.
    EXPECT_TRUE(result.child_exited);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(result.status->exit_code, 4);
    EXPECT_TRUE(ends_within(std::stoi(result.stdout_output.bytes), 5s));
}

TEST(ProcessTest, GroupThatIgnoresTermIsKilledLater) {
    ProcessWait wait;
    wait.inactivity_timeout = 300ms;
    // The ignored TERM is inherited by the background sleep, so only a later SIGKILL can end it.
    const auto result = run_ok(shell("trap '' TERM; sleep 1000 & echo $!; wait"), wait);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    // The shell never exited before the limit.
    EXPECT_FALSE(result.child_exited);
    EXPECT_TRUE(ends_within(std::stoi(result.stdout_output.bytes), 5s)) << "SIGKILL 2 s later";
}

TEST(ProcessTest, ChildGetsOnlyTheStandardDescriptorsAndNoneLeak) {
    run_ok(program("true"));  // the reaper's own descriptor exists from the first run on
    const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Counted after stray is opened, so closing it lowers the count by one.
    const std::size_t before = open_descriptor_count();
    // Shell built-ins only: no pipeline or glob of the shell's own opens a descriptor.
    const auto result = run_ok(shell(fmt::format(
        "for fd in 0 1 2 3 4 5 6 7 8 9 {}; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done",
        stray)));
    ::close(stray);
    EXPECT_EQ(result.stdout_output.bytes, "0 1 2 ");
    // Closing stray is the only change, so the run left no descriptor open.
    EXPECT_EQ(open_descriptor_count(), before - 1);
}

TEST(ProcessTest, ChildDoesNotInheritIgnoredSigpipe) {
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, `yes` would complain about a broken pipe on stderr.
    const auto result = run_ok(shell("yes | head -n 1"));
    EXPECT_EQ(result.stdout_output.bytes, "y\n");
    // No complaint on stderr means yes was ended silently by SIGPIPE, so the child did not keep
    // the ignored disposition.
    EXPECT_EQ(result.stderr_output.bytes, "");
}

TEST(ProcessTest, FindProgramSearchesThePathInOrder) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    std::ofstream(dir.path() / "a" / "tool") << "not executable";
    std::ofstream(dir.path() / "b" / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(dir.path() / "b" / "tool", std::filesystem::perms::owner_all);
    const std::string path = (dir.path() / "a").string() + ":" + (dir.path() / "b").string();
    // a/tool is skipped because it is not executable; b/tool is the first usable match.
    EXPECT_EQ(find_program("tool", path, "/"), dir.path() / "b" / "tool");
    EXPECT_EQ(find_program("other", path, "/"), std::nullopt);
    // A name holding a slash comes back as it is, without a search.
    EXPECT_EQ(find_program("./x", path, "/"), std::filesystem::path("./x"));
}

}  // namespace
}  // namespace platform
