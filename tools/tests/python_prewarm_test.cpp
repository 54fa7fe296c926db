/*
 * Exercises the Python runtime prewarm and execution-context resolution against a fake uv under a
 * temporary home. Each prewarm is keyed by a runtime host directory, which is either the session
 * scratch directory or a bound workspace. It carries a status, a generation that the tests see
 * rise on abandons and restarts, and the outcomes of finished workers. Tests hold and release the
 * fake uv to keep workers running while they start, abandon or resolve, then read snapshots or the
 * shared state directly. Waiting for workers goes through the state's mutex, its condition
 * variable and its running_workers count.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "testkit/fake_uv.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/env_prewarm.h"
#include "tools/python/env_resolution.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::write_text_file;

// Builds a RunPlace from a working directory and an optional workspace, leaving its third member
// empty.
run_process::RunPlace run_in(fs::path cwd, std::optional<fs::path> workspace = std::nullopt) {
    return {std::move(cwd), std::move(workspace), std::nullopt};
}

// Builds a PrewarmPlace the same way as run_in, with the runtime scope set to Auto.
PrewarmPlace prewarm_in(fs::path cwd, std::optional<fs::path> workspace = std::nullopt) {
    return {std::move(cwd), std::move(workspace), std::nullopt, PythonRuntimeScope::Auto};
}

// A session scratch directory and a workspace, with the fake uv on PATH. The fake is
// on PATH before this process first detects its runtimes (each test runs alone).
class PrewarmTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so base, scratch and workspace already hold
    // their paths here.
    PrewarmTest() {
        fs::create_directories(scratch);
        fs::create_directories(workspace);
    }

    // The working directory is scratch/src, yet snapshots report scratch itself as
    // runtime_host_dir; tests create src when the directory must exist.
    PrewarmPlace scratch_place() const { return prewarm_in(scratch / "src"); }

    // Waits until every worker of `host_dir` has finished, stale ones included.
    static void await_workers(const fs::path& host_dir) {
        const auto state = find_prewarm_state(host_dir);
        ASSERT_TRUE(state);
        std::unique_lock lock(state->mutex);
        // The predicate is checked before sleeping, so a call made after the last worker has
        // finished returns at once.
        state->changed.wait(lock, [&] { return state->running_workers == 0; });
    }

    testkit::TempHome home;
    testkit::FakeUv uv;
    testkit::TempDir temp;
    // fs::canonical needs the directory to exist, which holds because temp is declared, and so
    // constructed, before base.
    fs::path base = fs::canonical(temp.path());
    fs::path scratch = base / "scratch" / "s1";
    fs::path workspace = base / "ws";
};

TEST_F(PrewarmTest, PreparesOnceAndReportsTheStates) {
    fs::create_directories(scratch / "src");
    // Before any start there is neither a snapshot nor a state for this host directory.
    EXPECT_EQ(get_python_runtime_prewarm_snapshot_with_runtime_cwd(scratch_place()), std::nullopt);
    EXPECT_EQ(find_prewarm_state(scratch), nullptr);

    // Holding uv keeps the first worker preparing, so the second start finds it running and
    // reports the same generation 1 instead of starting another.
    uv.hold();
    const auto first = start_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    const auto second = start_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    ASSERT_TRUE(first && second);
    for (const auto& snapshot : {*first, *second}) {
        EXPECT_EQ(snapshot.to_json(), json({{"command", nullptr},
                                            {"generation", 1},
                                            {"has_workspace_binding", false},
                                            {"last_error", nullptr},
                                            {"reason", nullptr},
                                            {"runtime_host_dir", scratch.string()},
                                            {"status", "preparing"}}));
    }
    uv.release();
    // A resolution waits for the running prewarm and takes its context.
    const auto resolved = resolve_python_execution_context_with_runtime_cwd(run_in(scratch / "src"));
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->reason, kReasonForcedManaged);
    // One venv run across two starts and a resolution shows that neither the second start nor the
    // resolution prepared again.
    EXPECT_EQ(uv.count("venv"), 1u);

    const auto ready = get_python_runtime_prewarm_snapshot_with_runtime_cwd(scratch_place());
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, PythonRuntimePrewarmStatus::Ready);
    EXPECT_EQ(ready->command, (scratch / ".venv" / "bin" / "python").string());
    EXPECT_EQ(ready->reason, kReasonForcedManaged);
    // A ready and valid result is not prepared again.
    EXPECT_EQ(start_python_runtime_prewarm_with_runtime_cwd(scratch_place())->generation, 1u);

    // Abandoning raises the generation from 1 to 2 and clears the ready command and reason.
    abandon_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    const auto abandoned = get_python_runtime_prewarm_snapshot_with_runtime_cwd(scratch_place());
    EXPECT_EQ(abandoned->to_json(), json({{"command", nullptr},
                                          {"generation", 2},
                                          {"has_workspace_binding", false},
                                          {"last_error", nullptr},
                                          {"reason", nullptr},
                                          {"runtime_host_dir", scratch.string()},
                                          {"status", "abandoned"}}));
}

TEST_F(PrewarmTest, AFailureIsShownAndTheNextStartClearsIt) {
    // The fake uv is set to fail its lock command with this message.
    uv.fail("lock", 2, "lock exploded");
    // With a workspace given, the workspace is the host directory, so the state is found and
    // awaited there rather than under scratch.
    const PrewarmPlace place = prewarm_in(base, workspace);
    ASSERT_TRUE(start_python_runtime_prewarm_with_runtime_cwd(place));
    await_workers(workspace);
    const auto failed = get_python_runtime_prewarm_snapshot_with_runtime_cwd(place);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, PythonRuntimePrewarmStatus::Failed);
    EXPECT_TRUE(failed->has_workspace_binding);
    EXPECT_EQ(failed->runtime_host_dir, workspace.string());
    ASSERT_TRUE(failed->last_error);
    EXPECT_TRUE(failed->last_error->ends_with(" failed: lock exploded")) << *failed->last_error;

    // uv is held so the restart is still preparing when its snapshot is read: it shows generation
    // 2 and no error left over from the failure.
    uv.hold();
    const auto again = start_python_runtime_prewarm_with_runtime_cwd(place);
    EXPECT_EQ(again->generation, 2u);
    EXPECT_EQ(again->last_error, std::nullopt);
    uv.release();
    // Waiting here means no worker is still running when the fixture's directories are removed.
    await_workers(workspace);
}

TEST_F(PrewarmTest, AStaleWorkerChangesNothingAndAnAbandonedOneCleansUp) {
    fs::create_directories(scratch / "src");
    // notes.txt was not made by the runtime, so the cleanup checked below must leave it.
    write_text_file(scratch / "notes.txt", "keep");
    uv.hold();
    ASSERT_TRUE(start_python_runtime_prewarm_with_runtime_cwd(scratch_place()));
    // Abandoning while uv is held makes the running generation-1 worker stale; once released, it
    // cleans up instead of recording.
    abandon_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    uv.release();
    await_workers(scratch);
    // The abandoned worker removed what the runtime made there, and nothing else.
    EXPECT_TRUE(fs::exists(scratch));
    EXPECT_TRUE(fs::exists(scratch / "notes.txt"));
    EXPECT_FALSE(fs::exists(scratch / ".venv"));
    EXPECT_FALSE(fs::exists(scratch / ".kestrune"));
    EXPECT_FALSE(fs::exists(scratch / "pyproject.toml"));

    // Worker 3 records; worker 1, abandoned while both ran, does not.
    uv.hold();
    // Start gives generation 3, abandon gives 4 and the next start gives 5, while the worker
    // started at 3 is still held.
    ASSERT_TRUE(start_python_runtime_prewarm_with_runtime_cwd(scratch_place()));
    abandon_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    const auto third = start_python_runtime_prewarm_with_runtime_cwd(scratch_place());
    EXPECT_EQ(third->generation, 5u);
    uv.release();
    await_workers(scratch);
    const auto state = find_prewarm_state(scratch);
    // The fields are read under the state's mutex, the same one await_workers waits with.
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->status, PythonRuntimePrewarmStatus::Ready);
    EXPECT_EQ(state->generation, 5u);
    // Only generation 5 has an outcome; the worker started at 3 left none even though it finished.
    ASSERT_EQ(state->completed_results.size(), 1u);
    EXPECT_TRUE(state->completed_results.contains(5));
    EXPECT_TRUE(fs::exists(scratch / ".venv" / "bin" / "python"));
}

// Generations 1 to 11 give eleven outcomes; pruning to the eight newest drops 1, 2 and 3, leaving
// 4 as the smallest key.
TEST(PrewarmStateTest, KeepsTheEightNewestOutcomes) {
    PythonRuntimePrewarmState state;
    for (std::uint64_t generation = 1; generation <= 11; ++generation)
        state.completed_results.emplace(generation, std::unexpected("failed"));
    prune_prewarm_completed_results(state);
    ASSERT_EQ(state.completed_results.size(), 8u);
    EXPECT_EQ(state.completed_results.begin()->first, 4u);
}

// Two subdirectories of the same session resolve at once; both map to the scratch host directory,
// so they share one preparation.
TEST_F(PrewarmTest, ConcurrentResolutionsRunUvOnce) {
    fs::create_directories(scratch / "a");
    fs::create_directories(scratch / "b");
    uv.hold();
    auto first = std::async(std::launch::async, [&] {
        return resolve_python_execution_context_with_runtime_cwd(run_in(scratch / "a"));
    });
    auto second = std::async(std::launch::async, [&] {
        return resolve_python_execution_context_with_runtime_cwd(run_in(scratch / "b"));
    });
    uv.release();
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
    EXPECT_EQ(a->context.python, b->context.python);
    EXPECT_EQ(a->reason, kReasonNoWorkspaceBinding);
    EXPECT_EQ(uv.count("lock"), 1u);
    EXPECT_EQ(uv.count("venv"), 1u);
    // The runtime root is the last variable of the context's environment, and its value is the
    // host directory followed by a slash.
    EXPECT_EQ(a->context.env.back(),
              (std::pair<std::string, std::string>{"KESTRUNE_PYTHON_RUNTIME_ROOT", scratch.string() + "/"}));
    // A later resolution takes the cached context; the shell environment is its own.
    EXPECT_TRUE(resolve_python_execution_context_with_runtime_cwd(run_in(scratch)));
    // The resolution from scratch itself added no uv run: there are still only the lock and the
    // venv.
    EXPECT_EQ(uv.runs().size(), 2u);
    EXPECT_EQ(resolve_shell_environment_with_runtime_cwd(run_in(scratch)), a->context.env);
}

TEST_F(PrewarmTest, AWorkspaceVenvIsUsedAsItIs) {
    // A venv made outside the runtime: no uv, no root or mode, no uv cache.
    fs::create_directories(scratch);
    ASSERT_TRUE(resolve_python_execution_context_with_runtime_cwd(run_in(scratch)));
    // Moving the venv made above into the workspace gives a venv that the runtime did not create
    // there.
    fs::rename(scratch / ".venv", workspace / ".venv");
    const std::size_t runs = uv.runs().size();

    // With the workspace bound, the existing venv is taken as it is: only PATH and VIRTUAL_ENV are
    // set, and uv runs no more.
    const auto resolved = resolve_python_execution_context_with_runtime_cwd(run_in(base, workspace));
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->reason, kReasonExistingRuntime);
    EXPECT_TRUE(resolved->context.workspace_bound);
    EXPECT_EQ(resolved->context.python, (workspace / ".venv" / "bin" / "python").string());
    for (const auto& [name, value] : resolved->context.env) {
        EXPECT_TRUE(name == "PATH" || name == "VIRTUAL_ENV") << name;
    }
    EXPECT_EQ(uv.runs().size(), runs);
}

TEST_F(PrewarmTest, WithoutAnEnvironmentTheShellGetsPathAloneAndPythonIsRefused) {
    // base is neither a session scratch directory nor given a workspace, so there is no host
    // directory.
    const auto env = resolve_shell_environment_with_runtime_cwd(run_in(base));
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0].first, "PATH");
    // PATH begins with the python-tools bin directory under the temporary home.
    EXPECT_TRUE(env[0].second.starts_with((home.path() / ".kestrune" / "python-tools" / "bin").string()));
    const auto refused = resolve_python_execution_context_with_runtime_cwd(run_in(base));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoHostDir);
    // Starting a prewarm is refused with the same error, and uv never ran in this test.
    EXPECT_EQ(start_python_runtime_prewarm_with_runtime_cwd(prewarm_in(base)).error(), kNoHostDir);
    EXPECT_TRUE(uv.runs().empty());
}

}  // namespace
}  // namespace tools::python
