// A workspace snapshot around a process that changes nothing, on a 20,000-file
// workspace, beside `find DIR -type f -printf '%s %T@\n'` over the same tree (the
// cost of listing every file's size and time). The tree is generated once under the
// system temporary directory and removed at exit. A session's first snapshot copies
// every file; later ones reuse the copies of unchanged files, which is what the
// steady-state figures measure (after one untimed snapshot).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "tools/backup/backup_manager.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;

class Workspace {
public:
    Workspace()
        : base_(fs::temp_directory_path() /
                fmt::format("kestrune-snapshot-bench-{}", ::getpid())) {
        for (int d = 0; d < kDirectories; ++d) {
            const auto directory = root() / fmt::format("pkg{:03}", d / 10) /
                                   fmt::format("mod{:02}", d % 10);
            fs::create_directories(directory);
            for (int f = 0; f < kFilesPerDirectory; ++f) {
                std::ofstream(directory / fmt::format("file_{:03}.ts", f))
                    << fmt::format("export const value{} = {};\n", f, d * f)
                    << std::string(static_cast<std::size_t>(200 + f * 8), 'x') << "\n";
            }
        }
        fs::create_directories(base_ / "session");
        // Files changed within the last second are copied at every snapshot; an
        // unchanged workspace is older than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    ~Workspace() { fs::remove_all(base_); }

    fs::path root() const { return base_ / "ws"; }
    fs::path session_dir() const { return base_ / "session"; }

private:
    fs::path base_;
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

// A session on the workspace with its first snapshot taken.
void warm_up(tools::backup::BackupManager& session) {
    (void)session.begin_turn("1");
    auto snapshot = session.snapshot_workspace(workspace().root());
    (void)session.commit_snapshot(*snapshot, workspace().root());
}

void BM_FirstSnapshotAndCommit(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<tools::backup::BackupManager>(workspace().session_dir());
        (void)session->begin_turn("1");
        state.ResumeTiming();
        auto snapshot = session->snapshot_workspace(workspace().root());
        benchmark::DoNotOptimize(session->commit_snapshot(*snapshot, workspace().root()));
        state.PauseTiming();
        snapshot.reset();
        session.reset();  // removes the copies
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSnapshotAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotAndCommitUnchanged(benchmark::State& state) {
    tools::backup::BackupManager session(workspace().session_dir());
    warm_up(session);
    for (auto _ : state) {
        auto snapshot = session.snapshot_workspace(workspace().root());
        benchmark::DoNotOptimize(session.commit_snapshot(*snapshot, workspace().root()));
    }
}
BENCHMARK(BM_SnapshotAndCommitUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves apart: the copies before the process, the comparison after it.
void BM_SnapshotOnly(benchmark::State& state) {
    tools::backup::BackupManager session(workspace().session_dir());
    warm_up(session);
    for (auto _ : state) {
        auto snapshot = session.snapshot_workspace(workspace().root());
        state.PauseTiming();
        (void)session.commit_snapshot(*snapshot, workspace().root());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitOnly(benchmark::State& state) {
    tools::backup::BackupManager session(workspace().session_dir());
    warm_up(session);
    for (auto _ : state) {
        state.PauseTiming();
        auto snapshot = session.snapshot_workspace(workspace().root());
        state.ResumeTiming();
        benchmark::DoNotOptimize(session.commit_snapshot(*snapshot, workspace().root()));
    }
}
BENCHMARK(BM_CommitOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindSizesAndTimes(benchmark::State& state) {
    platform::ProcessCommand command;
    command.program = "find";
    command.args = {workspace().root().string(), "-type", "f", "-printf", "%s %T@\n"};
    platform::ProcessWait wait;
    wait.output_limit = 0;
    for (auto _ : state) benchmark::DoNotOptimize(platform::run_process(command, wait));
}
BENCHMARK(BM_FindSizesAndTimes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
