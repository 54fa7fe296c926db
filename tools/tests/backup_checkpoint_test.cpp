/*
 * Checks the adapter that lets the process tool use a backup session as its WorkspaceCheckpoint. A
 * terminal run through RunProcessTool is recorded in the session's current turn, so restoring an
 * earlier turn undoes the run's edit. It also checks that checkpoint_of gives null for no session,
 * and that a commit refuses a snapshot the adapter did not make.
 */
#include "tools/run_process/backup_checkpoint.h"

#include <gtest/gtest.h>

#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/run_process/run_process_tool.h"

namespace tools::run_process {
namespace {

namespace fs = std::filesystem;

TEST(BackupCheckpoint, AProcessRunIsRecordedInTheCurrentTurn) {
    const testkit::TempHome home;
    const testkit::TempDir dir;
    const fs::path ws = dir.path() / "ws";
    testkit::write_text_file(ws / "notes.txt", "first");
    auto session = backup::BackupManager::create_session(ws.string());
    ASSERT_TRUE(session) << session.error().text;
    // Turn "0" needs a record of its own to be a rollback target.
    ASSERT_TRUE((*session)->begin_turn("0"));
    ASSERT_TRUE((*session)->save_before_write(ws / "marker.txt"));
    ASSERT_TRUE((*session)->begin_turn("1"));
    const auto tool =
        RunProcessTool::with_workspace_and_runtime_cwd(ws.string(), ws.string(), std::nullopt)
            .with_backup(checkpoint_of(*session));
    const auto run =
        tool.execute({{"mode", "terminal"}, {"command", "echo second > notes.txt"}}, nullptr, {});
    ASSERT_FALSE(run.is_error);
    // echo ends its output with a newline, so the file now holds "second\n".
    ASSERT_EQ(testkit::read_text_file(ws / "notes.txt"), "second\n");

    // Only turn 1, the one holding the run, is undone, and notes.txt gets back its text from
    // before the run.
    const auto restored = (*session)->restore_to_turn("0");
    ASSERT_TRUE(restored) << restored.error().text;
    EXPECT_EQ(restored->rolled_back_turns, (std::vector<std::string>{"1"}));
    EXPECT_EQ(testkit::read_text_file(ws / "notes.txt"), "first");
}

TEST(BackupCheckpoint, NoSessionMeansNoAdapterAndForeignSnapshotsAreRefused) {
    EXPECT_EQ(checkpoint_of(nullptr), nullptr);
    // The session's directory does not exist and no turn was begun, so a snapshot yields null.
    BackupCheckpoint adapter(std::make_shared<backup::BackupManager>(fs::path("/nonexistent")));
    EXPECT_EQ(adapter.snapshot_workspace("/nonexistent"), nullptr) << "no turn yet";
    // A bare base Snapshot, not one made by this adapter, is refused with this exact text.
    EXPECT_EQ(adapter.commit_snapshot("/nonexistent", std::make_unique<WorkspaceCheckpoint::Snapshot>())
                  .error(),
              "not a snapshot of this session");
}

}  // namespace
}  // namespace tools::run_process
