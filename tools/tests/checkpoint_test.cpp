// Checkpoint sessions on temporary workspaces: saves, manifests, snapshots around
// changes, rollback and the clean-up of old sessions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/backup/backup_manager.h"
#include "tools/backup/checkpoint_gc.h"
#include "tools/backup/manifest.h"
#include "tools/backup/path_hash.h"
#include "tools/tests/scoped_env.h"

namespace tools::backup {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, so tests can write nested paths in one call. Binary mode
// keeps the text byte for byte, with no newline conversion.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// failed stream yields no characters.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
// file-type bits, so results compare directly with values like 0700.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Several spellings of one absolute path (a trailing slash, a doubled slash, a dot segment) give
// one workspace hash. A relative spelling keeps a hash of its own. The fixed strings pin the
// stored format: a change to hashing would change the directory and copy names.
TEST(CheckpointNames, HashesMatchTheStoredFormat) {
    struct Case {
        std::string_view workspace;
        std::string_view hash;
    };
    for (const Case& c : {Case{"/work/ws", "1ca5b866b6287e0d"}, Case{"/work/ws/", "1ca5b866b6287e0d"},
                          Case{"//work/./ws", "1ca5b866b6287e0d"},
                          Case{"./work/ws", "0530c1ba3c40b6bf"}, Case{"a", "5efaa56e1b6d9df7"}}) {
        EXPECT_EQ(workspace_hash(c.workspace), c.hash) << c.workspace;
    }
    // Copy names: no leading zeros, and letter case makes a different file.
    EXPECT_EQ(path_hash("/work/ws/a.txt"), "b05fe47309343a3d");
    EXPECT_EQ(path_hash("/work/ws/A.txt"), "6df186fe4f7581b");
    // A copy's name is the path hash with .bak appended.
    EXPECT_EQ(copy_name("/work/ws/A.txt"), "6df186fe4f7581b.bak");
}

// Each test gets a fresh temporary home, a fresh workspace and a session for that workspace. home
// is declared first, so the temporary HOME is in place before SetUp creates the session under it,
// and it is destroyed last.
class Checkpoints : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = BackupManager::create_session(workspace().string());
        ASSERT_TRUE(created) << created.error().text;
        session = *created;
    }

    fs::path workspace() const { return ws_dir.path() / "ws"; }
    fs::path file(std::string_view relative) const { return workspace() / relative; }
    // Turn directories are named turn-<id> directly under the session directory. The tests reach
    // into them to check manifests and copies.
    fs::path turn_dir(std::string_view turn) const {
        return session->session_dir() / ("turn-" + std::string(turn));
    }
    // A manifest that cannot be read fails the test and yields an empty Manifest. Later size
    // checks then fail plainly instead of reading garbage.
    Manifest manifest(std::string_view turn) const {
        auto read = read_manifest(turn_dir(turn));
        EXPECT_TRUE(read) << (read ? "" : read.error().text);
        return read.value_or(Manifest{});
    }
    // An ASSERT inside a helper leaves only the helper. The calling test keeps running, with the
    // failure recorded.
    void begin(std::string turn) { ASSERT_TRUE(session->begin_turn(std::move(turn))); }
    void save(const fs::path& path) {
        auto saved = session->save_before_write(path);
        ASSERT_TRUE(saved) << saved.error().text;
    }

    testkit::TempHome home;
    testkit::TempDir ws_dir;
    std::shared_ptr<BackupManager> session;
};

// The session directory sits under the checkpoints root, inside a subdirectory named by the
// workspace hash, and has a 36-character name. Both the session directory and the root are
// owner-only (0700).
TEST_F(Checkpoints, SessionLivesUnderTheWorkspaceHashAndIsPrivate) {
    const fs::path root = home.path() / ".kestrune" / "checkpoints";
    EXPECT_EQ(session->session_dir().parent_path(), root / workspace_hash(workspace().string()));
    EXPECT_EQ(session->session_dir().filename().string().size(), 36u);
    EXPECT_EQ(mode_of(session->session_dir()), 0700u);
    EXPECT_EQ(mode_of(root), 0700u);
}

// Without begin_turn a save is refused with this exact text. The session directory stays empty, so
// no turn directory is made ahead of a turn.
TEST_F(Checkpoints, SaveWithoutTurnFailsAndCreatesNothing) {
    write(file("a.txt"), "x");
    auto saved = session->save_before_write(file("a.txt"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "no active turn \u2014 call begin_turn() first");
    EXPECT_TRUE(fs::is_empty(session->session_dir()));
}

// The first save copies a.txt. The second save in the same turn keeps the "before" copy, and a
// save of a missing path records a create. The manifest is then compared as exact text: key order,
// two-space indentation, and every field value.
TEST_F(Checkpoints, SaveCopiesOncePerTurnAndWritesTheManifestLayout) {
    write(file("a.txt"), "before");
    fs::permissions(file("a.txt"), fs::perms(0640));
    begin("t1");
    save(file("a.txt"));
    write(file("a.txt"), "changed");
    save(file("a.txt"));  // already saved in this turn: nothing more
    save(file("new/b.txt"));

    // Existing files are recorded by their canonical path, and the copy name is derived from that
    // path.
    const fs::path canonical = fs::canonical(file("a.txt"));
    const std::string copy = copy_name(canonical);
    EXPECT_EQ(read(turn_dir("t1") / "originals" / copy), "before");
    // The copy is owner-only (0600), whatever mode the original had.
    EXPECT_EQ(mode_of(turn_dir("t1") / "originals" / copy), 0600u);
    EXPECT_EQ(mode_of(turn_dir("t1")), 0700u);

    const Manifest stored = manifest("t1");
    ASSERT_EQ(stored.changes.size(), 2u);
    struct stat saved {};
    ASSERT_EQ(::stat(canonical.c_str(), &saved), 0);
    // mode 416 is the 0640 set above, written in decimal. device and inode come from stat of the
    // canonical path. The create entry has only op and path, and its path is written as given, not
    // canonical, because the file does not exist yet.
    const std::string expected =
        "{\n  \"turn_id\": \"t1\",\n  \"started_at\": \"" + stored.started_at +
        "\",\n  \"changes\": [\n    {\n" + "      \"op\": \"modify\",\n      \"path\": \"" +
        canonical.string() + "\",\n      \"backup\": \"originals/" + copy +
        "\",\n      \"mode\": 416,\n      \"device\": " + std::to_string(saved.st_dev) +
        ",\n      \"inode\": " + std::to_string(saved.st_ino) + "\n    },\n    {\n" +
        "      \"op\": \"create\",\n" + "      \"path\": \"" + file("new/b.txt").string() +
        "\"\n    }\n  ]\n}";
    EXPECT_EQ(read(turn_dir("t1") / "manifest.json"), expected);
    EXPECT_FALSE(stored.started_at.empty());
    // started_at differs from run to run, so it is spliced into the expected text and only checked
    // to be a non-empty run of digits.
    EXPECT_EQ(stored.started_at.find_first_not_of("0123456789"), std::string::npos);

    // A new turn saves the file again, with its own copy.
    begin("t2");
    save(file("a.txt"));
    // The t2 copy holds the text written after t1's save. It has the same file name as t1's copy
    // because copy names depend only on the path.
    EXPECT_EQ(read(turn_dir("t2") / "originals" / copy), "changed");
}

// Paths differing only in letter case get separate entries and separate copies, so one copy does
// not overwrite the other.
TEST_F(Checkpoints, NamesDifferingInCaseAreTwoFiles) {
    write(file("Read.md"), "upper");
    write(file("read.md"), "lower");
    begin("t");
    save(file("Read.md"));
    save(file("read.md"));
    const Manifest stored = manifest("t");
    ASSERT_EQ(stored.changes.size(), 2u);
    ASSERT_TRUE(stored.changes[0].backup && stored.changes[1].backup);
    EXPECT_EQ(read(turn_dir("t") / *stored.changes[0].backup), "upper");
    EXPECT_EQ(read(turn_dir("t") / *stored.changes[1].backup), "lower");
}

TEST_F(Checkpoints, InvalidManifestStopsSavesAndIsLeftUntouched) {
    write(file("a.txt"), "a");
    write(file("b.txt"), "b");
    begin("t");
    // The turn directory is made by hand so that the broken manifest is in place before any save.
    fs::create_directories(turn_dir("t"));
    write(turn_dir("t") / "manifest.json", "{not json");
    auto saved = session->save_before_write(file("a.txt"));
    ASSERT_FALSE(saved);
    // A manifest that does not parse makes the save fail with this prefix, and the broken file is
    // not overwritten.
    EXPECT_TRUE(saved.error().text.starts_with("invalid manifest: ")) << saved.error().text;
    EXPECT_EQ(read(turn_dir("t") / "manifest.json"), "{not json");
    // Not recorded: once the manifest is repaired, the same file is saved.
    fs::remove(turn_dir("t") / "manifest.json");
    save(file("a.txt"));
    EXPECT_EQ(manifest("t").changes.size(), 1u);
}

// A turn id with .. segments would place its turn directory outside the session directory. It is
// refused, and no turn becomes current.
TEST_F(Checkpoints, TurnIdsThatWouldLeaveTheSessionAreRefused) {
    EXPECT_FALSE(session->begin_turn("../../escape"));
    EXPECT_FALSE(session->current_turn());
}

// Turns are sorted as strings, so 10 comes before 2 and 9. Directories without a manifest.json,
// and directories not named turn-*, are left out.
TEST_F(Checkpoints, ListTurnsInByteOrderOnlyWithManifests) {
    write(file("a.txt"), "a");
    for (const char* turn : {"9", "10", "2"}) {
        begin(turn);
        save(file("a.txt"));
    }
    fs::create_directories(turn_dir("no-manifest"));
    fs::create_directories(session->session_dir() / "other");
    auto turns = session->list_turns();
    ASSERT_TRUE(turns);
    EXPECT_EQ(*turns, (std::vector<std::string>{"10", "2", "9"}));

    // A session whose directory does not exist lists no turns instead of failing.
    BackupManager missing(session->session_dir() / "gone");
    EXPECT_TRUE(missing.list_turns()->empty());
}

// Turn 2 edits edit.txt and creates made.txt, and turn 3 edits made.txt. Restoring turn 1 undoes
// turns 3 and then 2, so made.txt ends absent as before turn 2, not as turn 3's copy left it.
TEST_F(Checkpoints, RollbackUndoesLaterTurnsNewestFirst) {
    write(file("keep.txt"), "v1");
    write(file("deep/nested/edit.txt"), "original");
    fs::permissions(file("deep/nested/edit.txt"), fs::perms(0640));
    begin("1");
    save(file("keep.txt"));
    begin("2");
    save(file("deep/nested/edit.txt"));
    write(file("deep/nested/edit.txt"), "edited");
    save(file("deep/made.txt"));
    write(file("deep/made.txt"), "created in 2");
    begin("3");
    save(file("deep/made.txt"));
    write(file("deep/made.txt"), "edited in 3");

    auto result = session->restore_to_turn("1");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->rolled_back_turns, (std::vector<std::string>{"2", "3"}));
    const fs::path made = file("deep/made.txt");
    // Restored paths are reported in canonical form. The removed path is reported as the plain
    // workspace path, the form in which its create entry was recorded.
    const fs::path root = fs::canonical(workspace());
    // Turn 3 first (restores made.txt), then turn 2 (deletes it, restores edit.txt).
    EXPECT_EQ(result->restored,
              (std::vector<fs::path>{root / "deep/made.txt", root / "deep/nested/edit.txt"}));
    EXPECT_EQ(result->removed, (std::vector<fs::path>{made}));
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(read(file("deep/nested/edit.txt")), "original");
    EXPECT_EQ(mode_of(file("deep/nested/edit.txt")), 0640u) << "the user's mode is kept";
    // The directories of undone turns are deleted. The target turn keeps its record.
    EXPECT_FALSE(fs::exists(turn_dir("2")));
    EXPECT_FALSE(fs::exists(turn_dir("3")));
    EXPECT_TRUE(fs::exists(turn_dir("1") / "manifest.json"));

    // To the newest turn: nothing to do.
    auto again = session->restore_to_turn("1");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->restored.empty() && again->removed.empty() &&
                again->rolled_back_turns.empty());
    // An id with no recorded turn fails with this text.
    auto unknown = session->restore_to_turn("7");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "turn 7 not found");
}

// Undoing turn 2 finds gone.txt already missing and the copy of a.txt deleted. Both are skipped
// without error, and the turn still counts as rolled back.
TEST_F(Checkpoints, RollbackSkipsVanishedFilesAndCopies) {
    write(file("a.txt"), "a");
    begin("1");
    save(file("a.txt"));
    begin("2");
    save(file("gone.txt"));  // created, then removed by someone else
    save(file("a.txt"));
    fs::remove_all(turn_dir("2") / "originals");
    auto result = session->restore_to_turn("1");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->restored.empty());
    EXPECT_TRUE(result->removed.empty());
    EXPECT_EQ(result->rolled_back_turns, std::vector<std::string>{"2"});
}

// There are 24 threads and each file is saved by two of them at once. The count must be exactly
// kFiles, so no entry may be lost or doubled by concurrent manifest updates.
TEST_F(Checkpoints, ConcurrentSavesOfOneTurnLoseNoEntry) {
    constexpr int kFiles = 24;
    for (int i = 0; i < kFiles; ++i) write(file("f" + std::to_string(i) + ".txt"), "x");
    begin("t");
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i) {
        threads.emplace_back([&, i] {
            // Each file twice, from two threads at once.
            (void)session->save_before_write(file("f" + std::to_string(i) + ".txt"));
            (void)session->save_before_write(file("f" + std::to_string((i + 1) % kFiles) + ".txt"));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(manifest("t").changes.size(), static_cast<std::size_t>(kFiles));
}

TEST_F(Checkpoints, SnapshotRecordsWhatAProcessChanged) {
    write(file("edit.rs"), "fn a() {}");
    write(file("sub/delete.json"), "{}");
    write(file("image.png"), "png");
    write(file("node_modules/pkg/index.js"), "lib");
    // Before any turn a snapshot gives nothing and writes nothing.
    EXPECT_FALSE(session->snapshot_workspace(workspace())) << "no turn yet";
    EXPECT_TRUE(fs::is_empty(session->session_dir()));

    begin("t");
    auto snapshot = session->snapshot_workspace(workspace());
    ASSERT_TRUE(snapshot);
    // Only edit.rs and sub/delete.json are tracked. image.png has an untracked extension and
    // node_modules is a skipped directory.
    EXPECT_EQ(snapshot->files.size(), 2u);
    // The "process": edits one tracked file, deletes one, creates one, and touches
    // files that are not tracked or lie in skipped directories.
    write(file("edit.rs"), "fn a() { changed(); }");
    fs::remove(file("sub/delete.json"));
    write(file("sub/new.py"), "print()");
    write(file("image.png"), "png2");
    write(file("node_modules/pkg/index.js"), "lib2");
    // The commit compares the workspace with the snapshot. It records edit.rs as a modify,
    // sub/delete.json with a backup so it can come back, and sub/new.py as a create. Changes to
    // untracked or skipped files leave no entry.
    ASSERT_TRUE(session->commit_snapshot(*snapshot, workspace()));

    const fs::path root = fs::canonical(workspace());
    const Manifest stored = manifest("t");
    ASSERT_EQ(stored.changes.size(), 3u);
    EXPECT_EQ(stored.changes[0].op, ChangeOp::modify);
    EXPECT_EQ(stored.changes[0].path, (root / "edit.rs").string());
    EXPECT_EQ(stored.changes[1].path, (root / "sub/delete.json").string());
    EXPECT_EQ(stored.changes[1].backup, "originals/" + copy_name(root / "sub/delete.json"));
    EXPECT_EQ(stored.changes[2].op, ChangeOp::create);
    EXPECT_EQ(stored.changes[2].path, (root / "sub/new.py").string());
    // Snapshot copies of tracked files that did not change are not kept in originals. Directory
    // iteration order is unspecified, hence the sorting on both sides.
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(turn_dir("t") / "originals"))
        copies.push_back(entry.path().filename().string());
    std::ranges::sort(copies);
    std::vector<std::string> expected = {copy_name(root / "edit.rs"),
                                         copy_name(root / "sub/delete.json")};
    std::ranges::sort(expected);
    EXPECT_EQ(copies, expected) << "only the copies of changed files remain";
}

// Turn 0 gets a record through a save, so it can be a restore target. Turn 1 is made only of the
// snapshot commit.
TEST_F(Checkpoints, SnapshotRollbackRestoresTheWorkspace) {
    write(file("edit.rs"), "old");
    write(file("delete.md"), "doc");
    begin("0");
    save(file("marker.txt"));
    begin("1");
    auto snapshot = session->snapshot_workspace(workspace());
    ASSERT_TRUE(snapshot);
    write(file("edit.rs"), "new content");
    fs::remove(file("delete.md"));
    write(file("made.toml"), "x = 1");
    ASSERT_TRUE(session->commit_snapshot(*snapshot, workspace()));
    auto result = session->restore_to_turn("0");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(read(file("edit.rs")), "old");
    EXPECT_EQ(read(file("delete.md")), "doc");
    EXPECT_FALSE(fs::exists(file("made.toml")));
}

// With nothing changed, the commit writes no manifest and leaves originals empty, so the turn is
// not listed. .env counts as tracked, hence two files in the snapshot.
TEST_F(Checkpoints, UnchangedWorkspaceRecordsNothingAndKeepsNoCopies) {
    write(file("a.ts"), "a");
    write(file(".env"), "SECRET=1");
    begin("t");
    auto snapshot = session->snapshot_workspace(workspace());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->files.size(), 2u);
    ASSERT_TRUE(session->commit_snapshot(*snapshot, workspace()));
    EXPECT_FALSE(fs::exists(turn_dir("t") / "manifest.json"));
    EXPECT_TRUE(fs::is_empty(turn_dir("t") / "originals"));
    EXPECT_TRUE(session->list_turns()->empty());
}

// a.txt was saved by a tool before the snapshot. The commit adds no second entry, so rollback
// returns the original text, not the tool's text that the snapshot saw.
TEST_F(Checkpoints, SnapshotKeepsTheTurnsFirstCopy) {
    write(file("a.txt"), "original");
    begin("0");
    save(file("z.txt"));
    begin("t");
    save(file("a.txt"));
    write(file("a.txt"), "written by a tool");
    auto snapshot = session->snapshot_workspace(workspace());
    ASSERT_TRUE(snapshot);
    write(file("a.txt"), "changed by a process");
    ASSERT_TRUE(session->commit_snapshot(*snapshot, workspace()));
    EXPECT_EQ(manifest("t").changes.size(), 1u);
    ASSERT_TRUE(session->restore_to_turn("0"));
    EXPECT_EQ(read(file("a.txt")), "original");
}

// A snapshot rooted in the skipped build directory, given with a trailing slash, holds no files
// even though main.c lies inside it.
TEST_F(Checkpoints, SkippedRootYieldsAnEmptySnapshot) {
    write(workspace() / "build" / "main.c", "int main;");
    begin("t");
    auto snapshot = session->snapshot_workspace(workspace().string() + "/build/");
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->files.empty());
}

// A file whose copy failed is still listed, but unstaged. The diff then reports nothing for it,
// not even a modify, although its contents change.
TEST(WorkspaceSnapshot, FailedCopyCountsAsSeenNeverCreated) {
    testkit::TempDir ws;
    testkit::TempDir store;
    write(ws.path() / "a.json", "{}");
    // The store takes a copies directory and a wall clock. begin opens one round of copies, and
    // the round must succeed before the directory is taken away.
    SnapshotCopies copies(store.path() / "copies", &std::chrono::system_clock::now);
    auto round = copies.begin();
    ASSERT_TRUE(round);
    // The store's directory taken away under the round makes the copy fail.
    fs::remove(store.path() / "copies");
    auto files = scan_and_stage_workspace(ws.path(), *round, {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files.begin()->second.staged());
    write(ws.path() / "a.json", "{\"changed\": true}");
    const WorkspaceDiff diff = diff_workspace(ws.path(), files);
    EXPECT_TRUE(diff.created.empty());
    EXPECT_TRUE(diff.modified.empty());
    EXPECT_TRUE(diff.deleted.empty());
}

// Tracking goes by extension without regard to case (a.RS), by the last extension (x.tar.json), or
// by exact names (.env, Dockerfile). No extension, an empty extension, or a case variant of an
// exact name is not tracked. Skipping a directory matches case, so Build is not skipped.
TEST(WorkspaceSnapshot, TrackedFiles) {
    for (const char* name : {"a.RS", "x.tar.json", ".env", ".eslintrc.json", "Dockerfile", "notes.md"})
        EXPECT_TRUE(is_tracked_file(name)) << name;
    for (const char* name : {"image.png", ".bashrc", "dockerfile", "archive", "a.", ".ENV"})
        EXPECT_FALSE(is_tracked_file(name)) << name;
    EXPECT_TRUE(should_skip_dir("node_modules"));
    EXPECT_FALSE(should_skip_dir("Build"));
}

// Returns the modification time with nanoseconds, so it can be copied onto another file exactly.
timespec modified_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

// UTIME_OMIT leaves the access time as it is, so only the modification time is set.
void set_modified(const fs::path& path, timespec time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A later snapshot of one session reuses the copy of a file that did not change, and
// copies again a file that did, however alike it looks.
TEST(SnapshotCopyReuse, OnlyAnUnchangedSettledFileKeepsItsCopy) {
    using std::chrono::system_clock;
    // A clock ahead makes the files just written count as settled.
    const WallClock ahead = [] { return system_clock::now() + std::chrono::seconds(10); };
    // The real clock makes a file written just now count as unsettled, so its copy is not reused
    // even when it is unchanged.
    const WallClock now = &system_clock::now;
    struct Case {
        std::string_view name;
        WallClock clock;
        std::function<void(const fs::path&)> change;  // between the two snapshots
        // Whether the second snapshot's copy of a.txt is the same copy as the first snapshot's.
        bool reused;
        std::string_view rolled_back;  // the file's contents after undoing the second run
    };
    // Each case changes a.txt in a way that size or time may or may not show. Only the unchanged
    // file under the clock ahead keeps its copy. The touched case keeps "old1" as its contents,
    // yet is still copied again.
    const Case cases[] = {
        {"unchanged", ahead, [](const fs::path&) {}, true, "old1"},
        {"unchanged but written within the last second", now, [](const fs::path&) {}, false,
         "old1"},
        {"rewritten with the same size, time set back", ahead,
         [](const fs::path& file) {
             // The rewrite has the same size as old1 and keeps the old time, so only the contents
             // differ.
             const timespec time = modified_of(file);
             write(file, "new1");
             set_modified(file, time);
         },
         false, "new1"},
        {"replaced by a file of the same size and time", ahead,
         [](const fs::path& file) {
             // A new file of equal size gets the old time and is renamed over a.txt. Size and time
             // both still match.
             const fs::path other = file.parent_path() / "other.bin";
             write(other, "new1");
             set_modified(other, modified_of(file));
             fs::rename(other, file);
         },
         false, "new1"},
        {"grown", ahead, [](const fs::path& file) { write(file, "old1+"); }, false, "old1+"},
        {"touched", ahead,
         [](const fs::path& file) { set_modified(file, {modified_of(file).tv_sec - 5, 0}); },
         false, "old1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempDir dir;
        // Built from the canonical temporary path, so ws and the paths under it contain no
        // symlinked parts.
        const fs::path ws = fs::canonical(dir.path()) / "ws";
        write(ws / "a.txt", "old1");
        {
            // The constructor takes the session directory, the workspace and the clock. The inner
            // scope destroys the session before the check after it.
            BackupManager session(dir.path() / "session", ws, c.clock);
            ASSERT_TRUE(session.begin_turn("0"));
            // Turn 0 gets a record, so restore_to_turn("0") has a target.
            ASSERT_TRUE(session.save_before_write(ws / "marker.txt"));
            ASSERT_TRUE(session.begin_turn("1"));
            const auto first = session.snapshot_workspace(ws);
            ASSERT_TRUE(first);
            // The first round is committed with the file untouched. The change is then made, and
            // the second snapshot is taken in the same session.
            ASSERT_TRUE(session.commit_snapshot(*first, ws));
            c.change(ws / "a.txt");
            const auto second = session.snapshot_workspace(ws);
            ASSERT_TRUE(second);
            // at throws if a.txt is missing from either snapshot, and gtest reports that as a
            // failure.
            const auto& copy = second->files.at(path_key(ws / "a.txt")).copy;
            EXPECT_EQ(copy == first->files.at(path_key(ws / "a.txt")).copy, c.reused);
            // The run then rewrites the file: undoing it gives back the contents of the
            // second snapshot.
            write(ws / "a.txt", "written by the process");
            ASSERT_TRUE(session.commit_snapshot(*second, ws));
            ASSERT_TRUE(session.restore_to_turn("0"));
            // A reused copy holds old1. Wrongly reusing a stale copy would roll back to old1 where
            // new1 or old1+ is expected.
            EXPECT_EQ(read(ws / "a.txt"), c.rolled_back);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "session" / "snapshot-copies"))
            << "the copies go with their session";
    }
}

// With HOME and USERPROFILE both unset there is no home directory for sessions, and creation fails
// with this text.
TEST(CheckpointSession, NoHomeDirectory) {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    auto created = BackupManager::create_session("/work/ws");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "cannot resolve home directory");
}

class CheckpointGc : public ::testing::Test {
protected:
    // A session directory holding one file with the given modification time.
    fs::path session_at(std::string_view workspace, std::string_view name, FileTime time) {
        const fs::path dir = root.path() / workspace / name;
        write(dir / "turn-1" / "manifest.json", "{}");
        const auto since_epoch = time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        // The time is split into whole seconds and the nanosecond remainder, as timespec needs.
        // Access and modification time both get it.
        const timespec times[2] = {{seconds.count(), (since_epoch - seconds).count()},
                                   {seconds.count(), (since_epoch - seconds).count()}};
        // Only the manifest and the turn directory are stamped. The session directory keeps its
        // real time, which the age check does not read.
        for (const fs::path& entry : {dir / "turn-1" / "manifest.json", dir / "turn-1"})
            EXPECT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return dir;
    }

    testkit::TempDir root;
    // A fixed now keeps every age in these tests exact, independent of the real clock.
    const FileTime now = FileTime(std::chrono::seconds(2'000'000'000));
    const platform::CancellationToken cancel;
};

// Age is compared strictly: a session exactly kGcMaxAge old is kept, and one a nanosecond older is
// removed. A future time is kept. A workspace directory left empty is removed too. An empty
// session, which has no time below it, and a stray file at the root are left alone.
TEST_F(CheckpointGc, RemovesOnlySessionsIdleStrictlyLongerThanSevenDays) {
    const fs::path kept = session_at("aaaaaaaaaaaaaaaa", "exactly", now - kGcMaxAge);
    const fs::path removed =
        session_at("aaaaaaaaaaaaaaaa", "older", now - kGcMaxAge - std::chrono::nanoseconds(1));
    const fs::path future = session_at("bbbbbbbbbbbbbbbb", "future", now + std::chrono::hours(1));
    const fs::path lone = session_at("cccccccccccccccc", "lone", now - std::chrono::days(30));
    fs::create_directories(root.path() / "dddddddddddddddd" / "empty-session");
    write(root.path() / "stray-file", "x");

    // The result counts removed sessions, here older and lone. cancel is never triggered in these
    // tests.
    auto scan = gc_sessions_in(root.path(), now, cancel);
    ASSERT_TRUE(scan);
    EXPECT_EQ(*scan, 2u);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_FALSE(fs::exists(lone.parent_path())) << "a workspace left empty goes too";
    EXPECT_TRUE(fs::exists(root.path() / "dddddddddddddddd" / "empty-session"));
    EXPECT_TRUE(fs::exists(root.path() / "stray-file"));
}

// The newest time is the latest among the entries below the directory. An empty directory has
// none, and a missing root is not an error.
TEST_F(CheckpointGc, NewestTimeLooksAtEveryEntryBelow) {
    const fs::path session = session_at("w", "s", now - std::chrono::days(10));
    EXPECT_EQ(newest_mtime_in_dir(session), now - std::chrono::days(10));
    fs::create_directories(root.path() / "empty");
    EXPECT_FALSE(newest_mtime_in_dir(root.path() / "empty"));
    ASSERT_TRUE(gc_sessions_in(root.path() / "missing", now, cancel));
}

}  // namespace
}  // namespace tools::backup
