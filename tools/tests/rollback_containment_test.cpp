// Rollbacks of hostile or damaged workspaces: a rollback never changes anything outside
// the workspace and brings back every file it can reach without following a link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/backup/backup_manager.h"
#include "tools/backup/checkpoint_gc.h"
#include "tools/backup/manifest.h"

namespace tools::backup {
namespace {

namespace fs = std::filesystem;
using testkit::read_text_file;
using testkit::write_text_file;

// Reads with lstat so a link reports its own mode, and keeps the permission, setuid, setgid and
// sticky bits; a failed call is reported and yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every entry below `dir`, links not followed: a file's mode and contents, a link's
// target, other kinds and empty directories by name.
std::map<std::string, std::string> describe_tree(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    // recursive_directory_iterator does not descend through directory links by default, so a link
    // in the workspace is described but never entered.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Names are kept as raw bytes, so names that are not UTF-8 compare exactly.
        const std::string name = entry.path().lexically_relative(dir).native();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).native();
        } else if (fs::is_regular_file(status)) {
            // The mode is written in decimal, so 0644 appears as "420" and 0755 as "493".
            entries[name] = std::to_string(mode_of(entry.path())) + ":" + read_text_file(entry.path());
        } else if (fs::is_directory(status)) {
            // A non-empty directory is left out, because its entries already show it.
            if (fs::is_empty(entry.path())) entries[name] = "<empty directory>";
        } else {
            entries[name] = "<special>";
        }
    }
    return entries;
}

constexpr mode_t kFileMode = 0644;
// This matches what describe_tree prints for a file written under the umask 022 that
// HostileWorkspaces sets.
std::string file(std::string_view text) { return "420:" + std::string(text); }  // 0644

// A clock ahead makes every file count as settled, so later snapshots reuse copies.
std::chrono::system_clock::time_point ahead() {
    // HostileWorkspaces passes this function to BackupManager as its clock.
    return std::chrono::system_clock::now() + std::chrono::seconds(10);
}

using Step = std::function<void(const fs::path& ws, const fs::path& out, const fs::path& session)>;
// The step for rows that do nothing at that point.
void nothing(const fs::path&, const fs::path&, const fs::path&) {}

// One hostile or damaged workspace. Turn "0" records the workspace as `before` left it
// (with a snapshot whose copies later snapshots may reuse); turn "1" runs `process`
// between a snapshot and its commit (which also changes "control.txt"), then `after`
// runs; the rollback goes back to turn "0".
struct Row {
    // Shown by SCOPED_TRACE when the row fails.
    std::string_view name;
    std::map<std::string, std::string> before;  // relative path -> contents
    Step between;  // after turn "0"'s snapshot, before its first manifest entry
    // Runs between turn "1"'s snapshot and its commit, so what it does is recorded as the turn's
    // work.
    Step process;
    // Runs after the commit and before the rollback, as a change the manifest does not record.
    Step after;
    std::map<std::string, std::string> expected;  // the whole workspace after the rollback
    // Listed in the order the rollback reports them, because the comparison is exact.
    std::vector<std::string> skipped;             // relative paths
};

void replace_by_link(const fs::path& path, const fs::path& target) {
    // remove_all runs first, so the path may be a file, a directory tree or missing.
    fs::remove_all(path);
    fs::create_symlink(target, path);
}

// In expected, "-> OUT" stands for a link into the outside directory and is resolved to its real
// path before the comparison. The outside directory holds secret.txt, x.py and new.py, names the
// workspace also uses, so a write or delete made through a link would show up there.
const Row kRows[] = {
    {"a file replaced by a link to a file outside",
     {{"a.txt", "a old"}},
     nothing,
     [](const fs::path& ws, const fs::path& out, const fs::path&) {
         // The turn swaps a.txt for a link; the rollback must neither write "a old" through it nor
         // remove it, and it reports a.txt as skipped.
         replace_by_link(ws / "a.txt", out / "secret.txt");
     },
     nothing,
     {{"a.txt", "-> OUT/secret.txt"}},
     {"a.txt"}},
    {"a directory whose file was created and changed becomes a link to outside",
     {{"src/x.py", "x old"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The turn creates new.py and changes x.py, so the rollback would delete the first and
         // rewrite the second.
         write_text_file(ws / "src/new.py", "new");
         write_text_file(ws / "src/x.py", "x changed");
     },
     [](const fs::path& ws, const fs::path& out, const fs::path&) {
         // After the commit, src moves to moved and src becomes a link outside; both recorded
         // paths now pass through the link, so they are skipped and the moved files keep the
         // turn's contents.
         fs::rename(ws / "src", ws / "moved");
         replace_by_link(ws / "src", out);
     },
     {{"src", "-> OUT"}, {"moved/new.py", file("new")}, {"moved/x.py", file("x changed")}},
     {"src/new.py", "src/x.py"}},
    {"a link planted at a parent directory of a deleted tree",
     {{"lib/deep/util.py", "util"}},
     nothing,
     [](const fs::path& ws, const fs::path& out, const fs::path&) {
         // lib is recreated with deep as a link outside, so restoring the deleted util.py would
         // land in the outside directory.
         fs::remove_all(ws / "lib");
         fs::create_directories(ws / "lib");
         replace_by_link(ws / "lib/deep", out);
     },
     nothing,
     {{"lib/deep", "-> OUT"}},
     {"lib/deep/util.py"}},
    {"a created file replaced by a link to a file outside",
     {},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The rollback would delete a file created by the turn; once it is a link to the outside
         // x.py, it is left, and x.py is unchanged.
         write_text_file(ws / "made.py", "made");
     },
     [](const fs::path& ws, const fs::path& out, const fs::path&) {
         replace_by_link(ws / "made.py", out / "x.py");
     },
     {{"made.py", "-> OUT/x.py"}},
     {"made.py"}},
    {"the reused copy's session directory was removed",
     {{"a.txt", "a old"}},
     [](const fs::path&, const fs::path&, const fs::path& session) { fs::remove_all(session); },
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The session directory holding turn "0"'s copies is removed before turn "1" starts;
         // a.txt still comes back as "a old" and nothing is skipped.
         write_text_file(ws / "a.txt", "a changed");
     },
     nothing,
     {{"a.txt", file("a old")}},
     {}},
    {"an executable deleted",
     {{"run.sh", "#!/bin/sh"}},
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The mode changes after turn "0" is committed, so the 0755 brought back is the mode turn
         // "1"'s snapshot saw.
         fs::permissions(ws / "run.sh", fs::perms(0755));
     },
     [](const fs::path& ws, const fs::path&, const fs::path&) { fs::remove(ws / "run.sh"); },
     nothing,
     {{"run.sh", "493:#!/bin/sh"}},  // 0755
     {}},
    {"a whole tree deleted",
     {{"src/a.py", "a"}, {"src/sub/b.py", "b"}, {"src/sub/c.md", "c"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) { fs::remove_all(ws / "src"); },
     nothing,
     {{"src/a.py", file("a")}, {"src/sub/b.py", file("b")}, {"src/sub/c.md", file("c")}},
     {}},
    {"names that are not UTF-8",
     {{"bad\xff.txt", "ff old"}, {"bad\xfe.txt", "fe old"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The two names differ only in a byte that is not UTF-8, so the rollback must tell them
         // apart by their exact bytes and delete the file created under a third such name.
         write_text_file(ws / "bad\xff.txt", "ff changed");
         write_text_file(ws / "bad\xfe.txt", "fe changed");
         write_text_file(ws / "new\xfe.txt", "new");
     },
     nothing,
     {{"bad\xff.txt", file("ff old")}, {"bad\xfe.txt", file("fe old")}},
     {}},
    {"a same-size rewrite with the modification time put back",
     {{"a.txt", "aaaa"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The old times are kept and put back after the rewrite, so size and modification time
         // match what was recorded.
         struct stat info {};
         ASSERT_EQ(::stat((ws / "a.txt").c_str(), &info), 0);
         // The change time moves on the file system's clock tick.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         write_text_file(ws / "a.txt", "bbbb");
         const timespec times[2] = {info.st_atim, info.st_mtim};
         // The contents and the change time now differ from what was recorded, and the rollback
         // still restores "aaaa".
         ASSERT_EQ(::utimensat(AT_FDCWD, (ws / "a.txt").c_str(), times, 0), 0);
     },
     nothing,
     {{"a.txt", file("aaaa")}},
     {}},
    {"a FIFO in place of a file",
     {{"a.txt", "a old"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // A FIFO takes the file's place; the rollback replaces it with the regular file.
         fs::remove(ws / "a.txt");
         testkit::make_special_file(ws / "a.txt", testkit::SpecialFile::fifo);
     },
     nothing,
     {{"a.txt", file("a old")}},
     {}},
    {"a directory in place of a file",
     {{"a.txt", "a old"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // The turn replaces the file by a directory holding inner.md; the rollback removes the
         // directory and restores a.txt as a file.
         fs::remove(ws / "a.txt");
         write_text_file(ws / "a.txt/inner.md", "inner");
     },
     nothing,
     {{"a.txt", file("a old")}},
     {}},
    {"a directory with untracked contents in place of a file",
     {{"a.txt", "a old"}},
     nothing,
     [](const fs::path& ws, const fs::path&, const fs::path&) {
         // Unlike the row above, the file inside is left in place and a.txt is skipped instead of
         // restored.
         fs::remove(ws / "a.txt");
         write_text_file(ws / "a.txt/image.png", "png");
     },
     nothing,
     {{"a.txt/image.png", file("png")}},
     {"a.txt"}},
};

TEST(RollbackContainment, HostileWorkspaces) {
    ::umask(022);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const testkit::TempDir dir;
        const fs::path base = fs::canonical(dir.path());
        const fs::path ws = base / "ws";
        const fs::path out = base / "OUT";
        const fs::path session_dir = base / "session";
        for (const auto& [name, text] : row.before) write_text_file(ws / name, text);
        // control.txt is changed in every turn "1", so each row's turn records at least that file.
        write_text_file(ws / "control.txt", "control old");
        write_text_file(out / "secret.txt", "secret");
        write_text_file(out / "x.py", "outside x");
        write_text_file(out / "new.py", "outside new");
        // The outside tree as it stands before any rollback; it must be identical at the end.
        const auto outside = describe_tree(out);

        BackupManager session(session_dir, ws, ahead);
        ASSERT_TRUE(session.begin_turn("0"));
        // Turn "0" is snapshotted and committed, giving the state the rollback returns to.
        const auto first = session.snapshot_workspace(ws);
        ASSERT_TRUE(first);
        ASSERT_TRUE(session.commit_snapshot(*first, ws));
        row.between(ws, out, session_dir);
        ASSERT_TRUE(session.save_before_write(ws / "marker.txt"));

        ASSERT_TRUE(session.begin_turn("1"));
        const auto snapshot = session.snapshot_workspace(ws);
        ASSERT_TRUE(snapshot);
        row.process(ws, out, session_dir);
        write_text_file(ws / "control.txt", "control changed");
        auto committed = session.commit_snapshot(*snapshot, ws);
        ASSERT_TRUE(committed) << committed.error().text;
        // after runs once the commit is done, so its changes are not in the manifest.
        row.after(ws, out, session_dir);

        auto result = session.restore_to_turn("0");
        ASSERT_TRUE(result) << result.error().text;
        // The outside tree, modes and contents included, is compared entry by entry with the one
        // recorded before.
        EXPECT_EQ(describe_tree(out), outside) << "nothing outside the workspace changed";

        std::map<std::string, std::string> expected = row.expected;
        expected["control.txt"] = file("control old");
        for (auto& [name, text] : expected) {
            // substr(6) drops the six characters of "-> OUT" and keeps any rest, such as
            // "/secret.txt", after the real path.
            if (text.starts_with("-> OUT")) text = "-> " + out.native() + text.substr(6);
        }
        // The whole workspace is compared, so a leftover temporary file, a created file not
        // deleted, or a restore through a link all fail here.
        EXPECT_EQ(describe_tree(ws), expected);

        std::vector<std::string> skipped;
        for (const SkippedPath& entry : result->skipped) {
            // Skipped paths are made relative to the workspace so they can be compared with the
            // row.
            skipped.push_back(entry.path.lexically_relative(ws).native());
            EXPECT_FALSE(entry.reason.empty());
        }
        EXPECT_EQ(skipped, row.skipped);
        // Every restored path is now a regular file and not a link.
        for (const fs::path& path : result->restored)
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
        // Only turn "1" was rolled back, whatever was skipped.
        EXPECT_EQ(result->rolled_back_turns, std::vector<std::string>{"1"});
    }
}

// A hard link at a restored path: only the file the copy was saved from is written in
// place (a user's own file keeps its other links); any other file there, such as one
// outside the workspace linked in by the turn or after it, is left as it is and the
// path gets a new file.
TEST(RollbackContainment, HardLinks) {
    struct Case {
        std::string_view name;
        bool linked_before;  // e.txt is a second name of the outside file from the start
        Step during;         // the turn, after its file was recorded
        Step after;
        std::string_view outside_after;  // the outside file after the rollback
    };
    // Replaces e.txt by a second name of the outside file, so both names share one inode.
    const auto link_outside = [](const fs::path& ws, const fs::path& out, const fs::path&) {
        fs::remove(ws / "e.txt");
        fs::create_hard_link(out / "e.txt", ws / "e.txt");
    };
    const auto rewrite = [](const fs::path& ws, const fs::path&, const fs::path&) {
        write_text_file(ws / "e.txt", "e changed by the turn");  // in place
    };
    // In the first two cases the outside file must keep "outside e"; in the third the workspace
    // name is the user's own link, so writing "e old" in place changes the outside name too.
    const Case cases[] = {
        {"a link made by the turn", false, link_outside, nothing, "outside e"},
        {"a link swapped in after the turn", false, rewrite, link_outside, "outside e"},
        {"a user's own hard-linked file changed by the turn", true, rewrite, nothing, "e old"},
    };
    for (const Case& c : cases) {
        // Each case runs once with the file recorded by a workspace snapshot and once with it
        // recorded by save_before_write.
        for (const bool snapshot : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (snapshot ? ", snapshot" : ", saved before a write"));
            const testkit::TempDir dir;
            const fs::path base = fs::canonical(dir.path());
            const fs::path ws = base / "ws";
            const fs::path out = base / "OUT";
            write_text_file(out / "e.txt", c.linked_before ? "e old" : "outside e");
            if (c.linked_before) {
                fs::create_directories(ws);
                fs::create_hard_link(out / "e.txt", ws / "e.txt");
            } else {
                write_text_file(ws / "e.txt", "e old");
            }
            BackupManager session(base / "session", ws);
            ASSERT_TRUE(session.begin_turn("0"));
            ASSERT_TRUE(session.save_before_write(ws / "marker.txt"));
            ASSERT_TRUE(session.begin_turn("1"));
            std::optional<WorkspaceSnapshot> taken;
            if (snapshot) {
                taken = session.snapshot_workspace(ws);
                ASSERT_TRUE(taken);
            } else {
                ASSERT_TRUE(session.save_before_write(ws / "e.txt"));
            }
            // The steps get base as their session argument, which none of these steps uses.
            c.during(ws, out, base);
            if (taken) {
                ASSERT_TRUE(session.commit_snapshot(*taken, ws));
            }
            c.after(ws, out, base);

            auto result = session.restore_to_turn("0");
            ASSERT_TRUE(result) << result.error().text;
            // Only e.txt is restored.
            EXPECT_EQ(result->restored, std::vector<fs::path>{ws / "e.txt"});
            EXPECT_EQ(read_text_file(ws / "e.txt"), "e old");
            EXPECT_EQ(read_text_file(out / "e.txt"), c.outside_after);
            // One link left means the workspace name got a new file and the outside file was
            // untouched; two links mean "e old" was written into the shared inode.
            EXPECT_EQ(fs::hard_link_count(out / "e.txt"), c.linked_before ? 2u : 1u);
            EXPECT_EQ(describe_tree(ws),
                      (std::map<std::string, std::string>{{"e.txt", file("e old")}}))
                << "no temporary file is left";
        }
    }
}

// An older manifest records no file: a file with one link is written in place, one
// with more links gets a new file, so the other link keeps what it holds.
TEST(RollbackContainment, OlderManifestsWriteInPlaceOnlyAFileWithOneLink) {
    const testkit::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path ws = base / "ws";
    write_text_file(ws / "a.txt", "a changed");
    write_text_file(base / "OUT/b.txt", "b changed");
    // b.txt is a second name of the outside file, so it has two links, while a.txt has one.
    fs::create_hard_link(base / "OUT/b.txt", ws / "b.txt");
    const fs::path session = base / "session";
    // These manifests are written by hand and record neither mode nor saved_file.
    write_text_file(session / "turn-0/manifest.json",
                    R"({"turn_id": "0", "started_at": "0", "changes": []})");
    write_text_file(session / "turn-1/originals/a.bak", "a old");
    write_text_file(session / "turn-1/originals/b.bak", "b old");
    write_text_file(session / "turn-1/manifest.json",
                    R"({"turn_id": "1", "started_at": "0", "changes": [)"
                    R"({"op": "modify", "path": ")" +
                        (ws / "a.txt").native() +
                        R"(", "backup": "originals/a.bak"},)"
                        R"({"op": "modify", "path": ")" +
                        (ws / "b.txt").native() + R"(", "backup": "originals/b.bak"}]})");
    // a.txt's inode is recorded so the check below can confirm the rollback wrote it in place.
    struct stat before {};
    ASSERT_EQ(::stat((ws / "a.txt").c_str(), &before), 0);

    BackupManager manager(session, ws);
    auto result = manager.restore_to_turn("0");
    ASSERT_TRUE(result) << result.error().text;
    struct stat after {};
    ASSERT_EQ(::stat((ws / "a.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(read_text_file(ws / "a.txt"), "a old");
    EXPECT_EQ(read_text_file(ws / "b.txt"), "b old");
    // The outside name keeps "b changed" and is left with one link, so b.txt was given a new file
    // instead of being written through the shared inode.
    EXPECT_EQ(read_text_file(base / "OUT/b.txt"), "b changed");
    EXPECT_EQ(fs::hard_link_count(base / "OUT/b.txt"), 1u);
}

// The reasons given for paths that are not followed.
TEST(RollbackContainment, ReasonsAndNothingDone) {
    const testkit::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path ws = base / "ws";
    write_text_file(ws / "src/a.txt", "a");
    write_text_file(ws / "b.txt", "b");
    write_text_file(base / "elsewhere.txt", "outside");
    BackupManager session(base / "session", ws);
    ASSERT_TRUE(session.begin_turn("0"));
    ASSERT_TRUE(session.save_before_write(ws / "marker.txt"));
    ASSERT_TRUE(session.begin_turn("1"));
    // Turn "1" records both workspace files and also one file outside the workspace.
    for (const char* name : {"src/a.txt", "b.txt"}) ASSERT_TRUE(session.save_before_write(ws / name));
    ASSERT_TRUE(session.save_before_write(base / "elsewhere.txt"));
    // src becomes a link to base and b.txt a link to the outside file, so every recorded path is
    // now refused.
    replace_by_link(ws / "src", base);
    replace_by_link(ws / "b.txt", base / "elsewhere.txt");

    auto result = session.restore_to_turn("0");
    ASSERT_FALSE(result);
    // With nothing restored, the call fails, naming the first skipped path and counting the other
    // two.
    EXPECT_EQ(result.error().text, "nothing could be rolled back: " + (base / "elsewhere.txt").native() +
                                       ": outside the workspace (and 2 more)");
    EXPECT_EQ(session.list_turns(), (std::vector<std::string>{"0", "1"})) << "the turn is kept";

    // With one file restored, the others are reported.
    fs::remove(ws / "b.txt");
    result = session.restore_to_turn("0");
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(result->skipped.size(), 2u);
    // The outside file is reported first, then src/a.txt with the link it passes through.
    EXPECT_EQ(result->skipped[0].reason, "outside the workspace");
    EXPECT_EQ(result->skipped[1].path, ws / "src/a.txt");
    EXPECT_EQ(result->skipped[1].reason, "passes through a symbolic link at src");
    EXPECT_EQ(read_text_file(ws / "b.txt"), "b");
    EXPECT_EQ(read_text_file(base / "elsewhere.txt"), "outside");
    // After a partial rollback, turn "1" is gone.
    EXPECT_EQ(session.list_turns(), std::vector<std::string>{"0"});
}

// Manifests store the exact bytes of names that are not UTF-8, the saved mode and file, and
// older manifests without them still read; a name stored lossily is never guessed.
TEST(RollbackContainment, StoredNamesAndModes) {
    // A name holding a byte that is not UTF-8 and a saved_file with the largest 64-bit value test
    // the round trip at its limits.
    const Change exact{.op = ChangeOp::modify,
                       .path = "/ws/bad\xff.txt",
                       .backup = "originals/1.bak",
                       .mode = 0755,
                       .saved_file = InodeId{2049, 18446744073709551615u}};
    // Writes the manifest and parses it back.
    auto read = parse_manifest(write_manifest({"1", "0", {exact}}));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->changes.size(), 1u);
    EXPECT_EQ(read->changes[0].path, exact.path);
    EXPECT_EQ(read->changes[0].mode, 0755u);
    EXPECT_EQ(read->changes[0].saved_file, exact.saved_file);
    EXPECT_TRUE(read->changes[0].exact_path);
    // The raw name is also stored in base64 under path_base64.
    EXPECT_NE(write_manifest({"1", "0", {exact}}).find("\"path_base64\": \"L3dzL2JhZP8udHh0\""),
              std::string::npos);

    // Neither change records mode or saved_file; the second name holds U+FFFD, the replacement
    // character, so its original bytes cannot be known.
    const std::string old = R"({"turn_id": "1", "started_at": "0", "changes": [
        {"op": "modify", "path": "/ws/a.txt", "backup": "originals/1.bak"},
        {"op": "create", "path": "/ws/bad\uFFFD.txt"}]})";
    read = parse_manifest(old);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->changes[0].mode, std::nullopt);
    EXPECT_EQ(read->changes[0].saved_file, std::nullopt);
    EXPECT_TRUE(read->changes[0].exact_path);
    // A plain name still counts as exact, and one with U+FFFD does not.
    EXPECT_FALSE(read->changes[1].exact_path);

    const testkit::TempDir dir;
    const fs::path ws = fs::canonical(dir.path()) / "ws";
    // A file really named with U+FFFD; the manifest's create entry would have the rollback delete
    // it.
    write_text_file(ws / "bad\uFFFD.txt", "a file with that very name");
    const fs::path session = dir.path() / "session";
    std::string manifest = old;
    // Points the manifest's /ws/ paths at the real workspace; 5 is the length of "/ws/ with its
    // opening quote.
    for (std::size_t at; (at = manifest.find("\"/ws/")) != std::string::npos;)
        manifest.replace(at, 5, "\"" + ws.native() + "/");
    write_text_file(session / "turn-0/manifest.json", R"({"turn_id": "0", "started_at": "0", "changes": []})");
    write_text_file(session / "turn-1/manifest.json", manifest);
    BackupManager manager(session, ws);
    auto result = manager.restore_to_turn("0");
    // Its only change is refused, so the rollback fails and the file survives.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "nothing could be rolled back: " + (ws / "bad\uFFFD.txt").native() +
                                       ": the file name was not stored exactly");
    EXPECT_TRUE(fs::exists(ws / "bad\uFFFD.txt"));
}

TEST(RollbackContainment, CleanUpLeavesSessionsThisProcessHolds) {
    const testkit::TempDir root;
    const fs::path dir = root.path() / "0123456789abcdef" / "held";
    write_text_file(dir / "turn-1/manifest.json", "{}");
    // A fixed time passed to gc_sessions_in as the current time.
    const FileTime now = FileTime(std::chrono::seconds(4'000'000'000));
    const platform::CancellationToken cancel;
    {
        // While this manager exists, gc leaves its session in place and reports nothing removed.
        BackupManager session(dir, root.path());
        EXPECT_EQ(gc_sessions_in(root.path(), now, cancel), 0u);
        EXPECT_TRUE(fs::exists(dir));
    }
    // Once the manager is destroyed, the same call removes the session and returns 1.
    EXPECT_EQ(gc_sessions_in(root.path(), now, cancel), 1u);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace tools::backup
