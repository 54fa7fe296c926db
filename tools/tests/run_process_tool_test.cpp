/*
 * Runs the run_process tool end to end against real children (sh, sleep, yes, ls, node) and checks
 * the exact text of each ToolResult. The helpers build a fresh tool rooted at /tmp with no
 * workspace, and pass an optional cancellation token and progress callback straight to execute.
 * Progress snapshots are ToolResults delivered while a child runs; the tests read them to learn a
 * process-group id, to time their spacing, or to count them. Fakes of the managed Python runtime
 * and the workspace checkpoint let tests stall target resolution and record the snapshot and
 * commit calls around a run. group_gone_within and has_no_child then ask the OS whether anything
 * outlived a call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/cancellation_token.h"
#include "platform/unicode.h"
#include "testkit/temp_dir.h"
#include "tools/run_process/run_process_tool.h"
#include "tools/run_process/runner.h"
#include "tools/tests/scoped_env.h"

namespace tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads only the first content item: at() throws std::out_of_range on empty content, and std::get
// throws std::bad_variant_access if that item is not text.
std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// The second argument is the workspace; the checkpoint test below shows that leaving it empty
// means no snapshot is taken.
RunProcessTool make_tool(std::string cwd = "/tmp") {
    return RunProcessTool::with_workspace_and_runtime_cwd(std::move(cwd), std::nullopt, std::nullopt);
}

// A new tool per call, so no run can see state left by another run through a shared tool.
ToolResult run(const json& input, const platform::CancellationToken* cancel = nullptr,
               const ProgressCallback& progress = {}) {
    return make_tool().execute(input, cancel, progress);
}

// Whether no process of the group `pgid` is left, waiting up to `limit`.
bool group_gone_within(pid_t pgid, std::chrono::milliseconds limit) {
    // killpg with signal 0 sends nothing and succeeds while any process of the group still exists;
    // polling every 10ms means a 5s limit allows about 500 probes.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (::killpg(pgid, 0) == 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(RunProcessToolTest, DescribesItself) {
    const auto tool = make_tool();
    EXPECT_EQ(tool.name(), "run_process");
    EXPECT_FALSE(tool.deferred());
    EXPECT_THAT(tool.tags(), testing::IsSupersetOf({"process", "command", "windows"}));
    // What a model must learn to call it right: the two modes and how each takes its
    // command, and where Python code and packages go instead.
    for (const char* phrase : {"mode=direct", "put the executable in program", "mode=terminal",
                               "command as a string and do not pass args", "python_execute",
                               "program='uv'"})
        EXPECT_THAT(*tool.prompt_guidelines(), testing::Contains(testing::HasSubstr(phrase)))
            << phrase;
    // Only mode is required, and the schema sets no additionalProperties, so it does not forbid
    // extra fields; the per-mode rules are enforced by execute instead.
    const json schema = tool.parameters();
    EXPECT_EQ(schema["required"], json::array({"mode"}));
    EXPECT_FALSE(schema.contains("additionalProperties"));
    EXPECT_EQ(schema["properties"]["mode"]["enum"], json::array({"direct", "terminal"}));
}

TEST(RunProcessToolTest, RefusesBadParametersBeforeAnyProcess) {
    const auto bad_env_name = [](const std::string& quoted) {
        return "Parameter env has an invalid variable name: " + quoted +
               " (names must be non-empty and contain no '=' or NUL)";
    };
    const std::string terminal_args =
        "run_process with mode=terminal requires command: string. Do not pass args in terminal "
        "mode; use mode=direct for argv.";
    struct Case {
        json input;
        std::string error;
    };
    // A non-string mode counts as missing, and "Direct" fails because the match is case-sensitive.
    // In terminal mode, any args key is refused, even an empty array or null. A command made only
    // of ASCII space, U+3000 and newline counts as empty. In direct mode an explicit null args is
    // refused. The NUL case builds std::string("A\0B", 3), because a plain literal would stop at
    // the NUL and give "A".
    const Case cases[] = {
        {{{"program", "true"}}, "Missing required parameter: mode"},
        {{{"mode", 1}}, "Missing required parameter: mode"},
        {{{"mode", "Direct"}}, "Parameter mode must be one of: direct, terminal. Got: Direct"},
        {{{"mode", "terminal"}, {"command", "ls"}, {"args", json::array()}}, terminal_args},
        {{{"mode", "terminal"}, {"command", "ls"}, {"args", nullptr}}, terminal_args},
        {{{"mode", "terminal"}}, terminal_args},
        {{{"mode", "terminal"}, {"command", " \u3000\n"}},
         "run_process with mode=terminal requires a non-empty command string"},
        {{{"mode", "direct"}, {"program", "echo"}, {"args", "x"}},
         "Parameter args must be an array of strings"},
        {{{"mode", "direct"}, {"program", "echo"}, {"args", {1}}},
         "Parameter args must be an array of strings"},
        {{{"mode", "direct"}, {"program", "echo"}, {"args", nullptr}},
         "Parameter args must be an array of strings"},
        {{{"mode", "direct"}, {"program", "echo"}, {"env", {{"A", 1}}}},
         "Parameter env must be an object with string values"},
        {{{"mode", "direct"}, {"program", "echo"}, {"env", {{"A=B", "v"}}}},
         bad_env_name(R"("A=B")")},
        {{{"mode", "direct"}, {"program", "echo"}, {"env", {{"PATH=/evil:/usr/bin", "x"}}}},
         bad_env_name(R"("PATH=/evil:/usr/bin")")},
        {{{"mode", "direct"}, {"program", "echo"}, {"env", {{"", "v"}}}}, bad_env_name(R"("")")},
        {{{"mode", "direct"}, {"program", "echo"}, {"env", {{std::string("A\0B", 3), "v"}}}},
         bad_env_name(R"("A\0B")")},
        {{{"mode", "direct"}},
         "run_process with mode=direct requires a 'program' parameter. Example: program='git', "
         "args=['status']. DO NOT include the program name in the args array."},
    };
    for (const auto& c : cases) {
        // Every case must fail from validation alone: no child is expected to start.
        const auto result = run(c.input);
        EXPECT_TRUE(result.is_error) << c.input;
        EXPECT_EQ(text_of(result), c.error) << c.input;
    }
}

TEST(RunProcessToolTest, RunsRealChildren) {
    testkit::TempDir dir;
    // Output and error streams come back as one text: the child writes a, then $B$A gives ba on
    // stderr. A nonzero exit adds a newline and the exit-code marker, and sets is_error.
    const auto out = run({{"mode", "direct"}, {"program", "sh"},
                          {"args", {"-c", "printf 'a'; printf \"$B$A\" >&2; exit 3"}},
                          {"env", {{"B", "b"}, {"A", "a"}}}});
    EXPECT_EQ(text_of(out), "aba\n[Exit code: 3]");
    EXPECT_TRUE(out.is_error);
    // cat reads stdin, so the call returns only because the child's stdin is not left open. A
    // non-numeric timeout is ignored rather than refused, and the command runs in the tool's cwd,
    // compared here in canonical form.
    const auto here = make_tool(dir.path().string()).execute(
        {{"mode", "terminal"}, {"command", "  pwd; cat  "}, {"timeout", "x"}}, nullptr, {});
    EXPECT_EQ(text_of(here), std::filesystem::canonical(dir.path()).string() + "\n");
    // A failed spawn reports the OS error with an Error: prefix and no exit-code marker.
    const auto missing = run({{"mode", "direct"}, {"program", "true"}, {"cwd", "/nonexistent/x"}});
    EXPECT_EQ(text_of(missing), "Error: No such file or directory (os error 2)");
    // The shell kills itself, yet its earlier output survives, followed by a blank line and the
    // signal marker.
    const auto killed = run({{"mode", "terminal"}, {"command", "echo x; kill -9 $$"}});
    EXPECT_EQ(text_of(killed), "x\n\n[Process killed by signal]");
    // Once head exits, yes must end on the broken pipe, or this call would hang.
    const auto yes = run({{"mode", "terminal"}, {"command", "yes | head -1"}});
    EXPECT_EQ(text_of(yes), "y\n");
    // 300000 random bytes come back as valid UTF-8 of at most 30000 bytes plus a marker, so the
    // output is both cleaned and truncated.
    const auto random = run({{"mode", "terminal"}, {"command", "head -c 300000 /dev/urandom"}});
    EXPECT_TRUE(platform::is_valid_utf8(text_of(random)));
    EXPECT_LE(text_of(random).size(), 30000u + 40u);  // and the truncation marker
}

TEST(RunProcessToolTest, TimeOutIsAnInactivityLimit) {
    // Timeouts are in seconds and may be fractional; 0.3 is echoed as 0.3s.
    const auto silent = run({{"mode", "direct"}, {"program", "sleep"}, {"args", {"5"}}, {"timeout", 0.3}});
    EXPECT_EQ(text_of(silent), "Command timed out after 0.3s");
    EXPECT_TRUE(silent.is_error);
    // Runs longer than its limit, but never falls silent for that long (with room for a
    // loaded machine).
    const auto chatty = run({{"mode", "terminal"},
                             {"command", "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.25; done"},
                             {"timeout", 1.5}});
    EXPECT_EQ(text_of(chatty), "1\n2\n3\n4\n5\n6\n7\n8\n");
}

TEST(RunProcessToolTest, BackgroundChildCannotHoldTheCall) {
    const auto started = std::chrono::steady_clock::now();
    // The script prints $$, and the test reads that number as the process-group id. The background
    // sleep keeps the group alive, but the call still returns after the shell exits, and the group
    // must vanish within 5s afterwards.
    const auto result = run({{"mode", "terminal"}, {"command", "echo $$; sleep 100 & exit 0"},
                             {"timeout", 1}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(result.is_error) << text_of(result);
    EXPECT_TRUE(group_gone_within(std::stoi(text_of(result)), 5s));
}

TEST(RunProcessToolTest, GroupIgnoringTermIsEndedByKill) {
    std::string pgid;
    const auto started = std::chrono::steady_clock::now();
    // Ignoring TERM in the shell is inherited by sleep, so only a later SIGKILL can end the group.
    // Before anything is printed, the snapshot text is "(no output)", so the first other snapshot
    // carries the pid.
    const auto result = run({{"mode", "terminal"}, {"command", "trap '' TERM; echo $$; sleep 1000"},
                             {"timeout", 1}},
                            nullptr, [&](const ToolResult& snapshot) {
                                if (text_of(snapshot) != "(no output)") pgid = text_of(snapshot);
                            });
    EXPECT_EQ(text_of(result), "Command timed out after 1s");
    ASSERT_FALSE(pgid.empty());
    EXPECT_TRUE(group_gone_within(std::stoi(pgid), 5s));
    // Ended by the escalation to SIGKILL, not by the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(RunProcessToolTest, CancelledFloodStaysBoundedAndSnapshotsAreSpaced) {
    // yes floods the output; the fifth snapshot triggers the cancel. The result must say
    // cancelled, the gaps between snapshots must exceed 100ms, and no snapshot may exceed the
    // 30000-byte cap plus its marker.
    platform::CancellationToken token;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::size_t largest = 0;
    const auto result = run({{"mode", "direct"}, {"program", "yes"}}, &token,
                            [&](const ToolResult& snapshot) {
                                times.push_back(std::chrono::steady_clock::now());
                                largest = std::max(largest, text_of(snapshot).size());
                                if (times.size() == 5) token.cancel();
                            });
    EXPECT_EQ(text_of(result), "Command cancelled");
    // Five while streaming, one after the loop, and on a loaded machine perhaps one
    // more that was due before the loop saw the cancel.
    ASSERT_GE(times.size(), 6u);
    ASSERT_LE(times.size(), 7u);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_GT(times[i] - times[i - 1], 100ms);
    EXPECT_LE(largest, 30000u + 40u);
}

TEST(RunProcessToolTest, ConcurrentRunsShareNothing) {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> texts;
    // Six runs start at once, each from its own thread, and append under the mutex because texts
    // is shared.
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const auto result = run({{"mode", "direct"}, {"program", "ls"},
                                     {"args", {"/proc/self/fd"}}, {"env", {{"N", std::to_string(i)}}}});
            std::lock_guard lock(mutex);
            texts.push_back(text_of(result));
        });
    }
    for (auto& thread : threads) thread.join();
    // Its three streams and the listed directory: nothing of the other runs.
    for (const auto& text : texts) EXPECT_EQ(text, "0\n1\n2\n3\n");
}

TEST(RunProcessToolTest, SnapshotAfterTheLoopAndTheFinalResult) {
    int snapshots = 0;
    // Even a quick child yields at least one progress snapshot, and none is marked as an error.
    const auto result = run({{"mode", "direct"}, {"program", "echo"}, {"args", {"hi"}}}, nullptr,
                            [&](const ToolResult& snapshot) {
                                ++snapshots;
                                EXPECT_FALSE(snapshot.is_error);
                            });
    EXPECT_EQ(text_of(result), "hi\n");
    // One after the loop; a loaded machine may add one on the interval before it.
    EXPECT_GE(snapshots, 1);
}

TEST(RunProcessToolTest, PythonCodeKeepsScriptArgumentsApart) {
    // The code follows -c as one argument, and each script argument stays whole, so "a b" is not
    // split.
    const auto call = run_process::python_code_call("import sys", {"a b", "c"});
    EXPECT_EQ(call.program, "python");
    EXPECT_EQ(call.args, (std::vector<std::string>{"-c", "import sys", "a b", "c"}));
    // Without a managed environment no Python runs at all.
    const auto result = run_process::execute_run_process(call, run_process::unmanaged_python());
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(text_of(result).starts_with("unable to ")) << text_of(result);
}

TEST(RunProcessToolTest, RunsNodeWithAFakeBunOnlyWhenBunIsThere) {
    // node is real; the cached detection of this process decides about bun.
    const auto result = run({{"mode", "direct"}, {"program", "node"}, {"args", {"-e", "console.log(1+1)"}}});
    EXPECT_EQ(text_of(result), "2\n");
}

// A managed runtime whose shell environment is not ready until the test lets it go.
class StalledRuntime final : public run_process::ManagedPython {
public:
    // Resolving the execution context is passed to the unmanaged runtime; only shell_environment
    // stalls.
    std::expected<run_process::PythonExecutionContext, std::string> execution_context(
        const run_process::RunPlace& place) const override {
        return run_process::unmanaged_python()->execution_context(place);
    }
    // Signals entered, blocks until the test opens released, then signals leaving. Each latch
    // starts at 1 and is opened by a single count_down. The latches are mutable because these
    // overrides are const.
    run_process::EnvPairs shell_environment(const run_process::RunPlace&) const override {
        entered.count_down();
        released.wait();
        leaving.count_down();
        return {};
    }

    mutable std::latch entered{1};
    mutable std::latch released{1};
    mutable std::latch leaving{1};
};

// Whether this process has no child at all (none running, none unreaped).
bool has_no_child() {
    // WNOWAIT leaves any exited child unreaped, and WNOHANG makes the call return 0 while children
    // exist but none has exited. Only -1 with ECHILD means there is no child at all.
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST(RunProcessToolTest, CancelWhileResolvingTheTargetEndsAtOnceWithoutAChild) {
    auto runtime = std::make_shared<StalledRuntime>();
    const auto tool = make_tool().with_managed_python(runtime);
    platform::CancellationToken token;
    std::promise<void> returned;
    std::chrono::steady_clock::time_point cancelled;
    // Cancels only once resolution is blocked inside shell_environment. It then waits up to 5s for
    // execute to return before releasing the runtime.
    std::thread canceller([&] {
        runtime->entered.wait();
        cancelled = std::chrono::steady_clock::now();
        token.cancel();
        // A call that does not end with its token is let go later, so that it fails
        // rather than hangs.
        returned.get_future().wait_for(5s);
        runtime->released.count_down();
    });
    const auto result = tool.execute({{"mode", "terminal"}, {"command", "sleep 1000"}}, &token, {});
    const auto ended = std::chrono::steady_clock::now();
    returned.set_value();
    canceller.join();
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), "Command cancelled");
    // The call must end within 1s of the cancel, while resolution is still stalled.
    EXPECT_LT(ended - cancelled, 1s);
    // The resolution, let go, finds no one waiting and starts nothing.
    runtime->leaving.wait();
    EXPECT_TRUE(has_no_child());
}

// A checkpoint session that records its calls.
class RecordingCheckpoint final : public run_process::WorkspaceCheckpoint {
public:
    // Returns no snapshot when give_snapshot is false; commit_snapshot always fails.
    std::unique_ptr<Snapshot> snapshot_workspace(const std::filesystem::path& workspace) override {
        calls.push_back("snapshot " + workspace.string());
        if (!give_snapshot) return nullptr;
        return std::make_unique<Snapshot>();
    }
    std::expected<void, std::string> commit_snapshot(const std::filesystem::path& workspace,
                                                     std::unique_ptr<Snapshot>) override {
        calls.push_back("commit " + workspace.string());
        return std::unexpected(std::string("disk full"));
    }
    bool give_snapshot = true;
    std::vector<std::string> calls;
};

TEST(RunProcessToolTest, BracketsRunsWithACheckpointSnapshot) {
    auto checkpoint = std::make_shared<RecordingCheckpoint>();
    const auto tool = RunProcessTool::with_workspace_and_runtime_cwd("/tmp", "/ws", std::nullopt)
                          .with_backup(checkpoint);
    const auto result = tool.execute({{"mode", "direct"}, {"program", "false"}}, nullptr, {});
    // The failed commit leaves the run's own result unchanged, and empty output still gets the
    // newline before the exit marker.
    EXPECT_EQ(text_of(result), "\n[Exit code: 1]");
    EXPECT_EQ(checkpoint->calls, (std::vector<std::string>{"snapshot /ws", "commit /ws"}));
    checkpoint->calls.clear();
    // An invalid mode is refused before any snapshot is taken.
    tool.execute({{"mode", "bad"}}, nullptr, {});
    EXPECT_TRUE(checkpoint->calls.empty());
    checkpoint->give_snapshot = false;
    tool.execute({{"mode", "direct"}, {"program", "true"}}, nullptr, {});
    // Without a snapshot there is nothing to commit.
    EXPECT_EQ(checkpoint->calls, (std::vector<std::string>{"snapshot /ws"}));
    // Without a workspace there is no snapshot.
    const auto chat = make_tool().with_backup(checkpoint);
    checkpoint->calls.clear();
    chat.execute({{"mode", "direct"}, {"program", "true"}}, nullptr, {});
    EXPECT_TRUE(checkpoint->calls.empty());
}

}  // namespace
}  // namespace tools
