/*
 * Exercises StdioHarness against /bin/cat and /bin/sh scripts: line round trips, timeouts, exit
 * codes and signals, writes after exit, stderr draining, the child environment, cleanup on
 * destruction and descriptor inheritance. Most children get an environment whose HOME is a
 * temporary directory.
 */
#include "testkit/stdio_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iterator>

#include "testkit/temp_dir.h"

namespace testkit {
namespace {

using namespace std::chrono_literals;

// The TempDir is removed when start returns, so the child's HOME names a directory that no longer
// exists.
StdioHarness start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    TempDir home;
    return StdioHarness(program, args, environment_with_home(home.path()));
}

StdioHarness shell(const std::string& script) { return start("/bin/sh", {"-c", script}); }

// Counts this process's open descriptors in /proc, including the one the iterator holds open; both
// counts include it.
std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

TEST(StdioHarness, RoundTripsLinesThroughCat) {
    StdioHarness cat = start("/bin/cat", {});
    EXPECT_TRUE(cat.write_line("{\"id\":\"1\",\"method\":\"ping\"}"));
    EXPECT_TRUE(cat.write_line("caf\xC3\xA9"));
    EXPECT_TRUE(cat.write_raw("par"));
    // Completes "partial" and leaves "last" without a line feed.
    EXPECT_TRUE(cat.write_raw("tial\nlast"));
    EXPECT_EQ(cat.read_line(10s), "{\"id\":\"1\",\"method\":\"ping\"}");
    EXPECT_EQ(cat.read_line(10s), "caf\xC3\xA9");
    EXPECT_EQ(cat.read_line(10s), "partial");

    cat.close_stdin();
    EXPECT_EQ(cat.read_line(10s), "last");  // a last line without a line feed
    EXPECT_EQ(cat.read_line(10s), std::nullopt);
    EXPECT_EQ(cat.wait_exit(10s), 0);
    // Writes fail once stdin is closed.
    EXPECT_FALSE(cat.write_line("after close"));
}

TEST(StdioHarness, ReadTimesOutWhileTheChildRuns) {
    StdioHarness cat = start("/bin/cat", {});
    EXPECT_EQ(cat.read_line(20ms), std::nullopt);
    // A zero timeout still makes one poll round, so output already available would be returned.
    EXPECT_EQ(cat.read_stderr_line(0ms), std::nullopt);
    EXPECT_EQ(cat.wait_exit(0ms), std::nullopt);
    EXPECT_TRUE(cat.write_line("still here"));
    EXPECT_EQ(cat.read_line(10s), "still here");
}

TEST(StdioHarness, ReportsExitStatusAndStderr) {
    StdioHarness child = shell("echo out; echo err >&2; echo more >&2; exit 3");
    EXPECT_EQ(child.read_line(10s), "out");
    EXPECT_EQ(child.read_stderr_line(10s), "err");
    // While waiting, stderr keeps draining, so read_stderr_all then returns only the line not yet
    // taken.
    EXPECT_EQ(child.wait_exit(10s), 3);
    EXPECT_EQ(child.read_stderr_all(10s), "more\n");
    EXPECT_EQ(child.read_line(10s), std::nullopt);

    StdioHarness killed = shell("kill -TERM $$");
    // The shell kills itself with SIGTERM, reported as 128 + 15 = 143 on Linux.
    EXPECT_EQ(killed.wait_exit(10s), 128 + SIGTERM);
}

TEST(StdioHarness, WritingToAnExitedChildFailsWithoutSignal) {
    StdioHarness child = shell("exit 0");
    ASSERT_EQ(child.wait_exit(10s), 0);
    // The pipe has no reader, so the write fails with EPIPE; the process's SIGPIPE is absorbed by
    // the harness.
    EXPECT_FALSE(child.write_line("nobody reads this"));
}

TEST(StdioHarness, DrainsAFloodOfStderrWhileWaitingForStdout) {
    // 300000 bytes exceed a default 64 KiB Linux pipe buffer, so "done" is reached only if stderr
    // is drained while waiting for stdout.
    StdioHarness child = shell("head -c 300000 /dev/zero >&2; echo done");
    EXPECT_EQ(child.read_line(10s), "done");
    EXPECT_EQ(child.read_stderr_all(10s).size(), 300000u);
}

TEST(StdioHarness, ChildSeesTheGivenEnvironment) {
    TempDir home;
    StdioHarness child("/bin/sh", {"-c", "echo \"$HOME|$EXTRA|${USERPROFILE-unset}\""},
                       environment_with_home(home.path(), {{"EXTRA", "x"}}));
    EXPECT_EQ(child.read_line(10s), home.path().string() + "|x|unset");
}

TEST(StdioHarness, DestructionKillsAndReapsTheChildAndClosesDescriptors) {
    const std::ptrdiff_t before = open_descriptors();
    pid_t pid = -1;
    {
        StdioHarness cat = start("/bin/cat", {});
        pid = cat.pid();
    }
    errno = 0;
    // ECHILD shows the destructor already reaped the child.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(StdioHarness, PipesDoNotLeakIntoOtherChildren) {
    StdioHarness first = start("/bin/cat", {});
    StdioHarness second = start("/bin/cat", {});
    // Were the first stdin's write end inherited by the second child, the first cat
    // would never see the end of its input.
    first.close_stdin();
    EXPECT_EQ(first.wait_exit(10s), 0);
    // The second cat still runs because its own stdin is open.
    EXPECT_EQ(second.wait_exit(0ms), std::nullopt);
}

TEST(StdioHarness, FailsToStartAMissingProgram) {
    // posix_spawn fails for the missing path, and the constructor throws std::runtime_error.
    EXPECT_THROW(start("/nonexistent/program", {}), std::runtime_error);
}

}  // namespace
}  // namespace testkit
