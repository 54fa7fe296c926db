// The checkpoint session of one workspace: per conversation turn, the earlier contents
// of every file that a tool changes, so that turns can be rolled back.
//
// On disk: <checkpoints root>/<workspace hash>/<session uuid>/turn-<id>/ holds the
// turn's "manifest.json" and its copies in "originals". The host names the turns
// (begin_turn); the write and edit tools call save_before_write before they change a
// file; process tools take a snapshot before a run and commit it afterwards.
//
// Thread safety: every member may be called from any thread at the same time. Saves,
// snapshot commits and rollbacks of one session are serialised, so concurrent tool
// calls of one turn lose no manifest entry and never replace a copy the manifest
// already references; snapshots scan and copy without holding that lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backup/backup_error.h"
#include "tools/backup/held_sessions.h"
#include "tools/backup/path_hash.h"
#include "tools/backup/snapshot_copies.h"
#include "tools/backup/workspace_snapshot.h"

namespace tools::backup {

// A file that a rollback left as it was, and why (a link on the way, a failure, ...).
struct SkippedPath {
    std::filesystem::path path;
    std::string reason;
};

// What a rollback undid, in the order it happened.
struct RestoreResult {
    std::vector<std::filesystem::path> restored;  // written back from a copy
    std::vector<std::filesystem::path> removed;   // deleted because a turn created them
    std::vector<std::string> rolled_back_turns;   // ascending turn order
    std::vector<SkippedPath> skipped;             // in the order they were met
};

class BackupManager {
public:
    // A new session with a fresh directory under the checkpoints root for `workspace`
    // (taken as given). NotFound "cannot resolve home directory" without a home
    // directory; the system's error when the directory cannot be created.
    [[nodiscard]] static std::expected<std::shared_ptr<BackupManager>, BackupError>
    create_session(std::string_view workspace);

    // A session over an existing or future directory; no current turn. Rollbacks change
    // files below `workspace` only. `clock` tells when snapshots begin (a file changed
    // within the second before is copied again at the next snapshot, however unchanged
    // it looks). The clean-up task leaves the directory alone while the session lives.
    explicit BackupManager(std::filesystem::path session_dir, std::filesystem::path workspace = {},
                           WallClock clock = &std::chrono::system_clock::now);
    virtual ~BackupManager() = default;
    BackupManager(const BackupManager&) = delete;
    BackupManager& operator=(const BackupManager&) = delete;

    const std::filesystem::path& session_dir() const { return session_dir_; }

    // Makes `turn_id` the current turn; nothing on disk changes. An id holding "/" or
    // NUL would name a directory outside the session: InvalidInput, and the current
    // turn is left as it was.
    [[nodiscard]] std::expected<void, BackupError> begin_turn(std::string turn_id);
    std::optional<std::string> current_turn() const;

    // The ids of the turns that have a manifest, in byte order ("10" before "9"); empty
    // when the session directory does not exist.
    [[nodiscard]] std::expected<std::vector<std::string>, BackupError> list_turns() const;

    // Saves the earlier contents of the file at `path` for the current turn, before a
    // tool changes it: a copy and a "modify" entry, or a "create" entry when the file
    // does not exist. A file already saved in the turn costs nothing. Fails with
    // InvalidInput "no active turn — call begin_turn() first" before any turn.
    [[nodiscard]] virtual std::expected<void, BackupError> save_before_write(
        const std::filesystem::path& path);

    // Copies the tracked files of `workspace_root` aside for the current turn, just
    // before a process runs there; a file unchanged since an earlier snapshot of this
    // session keeps the copy taken then. None when no turn has begun or the directories
    // cannot be made; never an error.
    [[nodiscard]] virtual std::optional<WorkspaceSnapshot> snapshot_workspace(
        const std::filesystem::path& workspace_root);

    // After the process: records every tracked file it modified, deleted or created in
    // the snapshot's turn (skipping files the turn had already saved), with the copies
    // of modified and deleted ones put into the turn's "originals". Fails with the first
    // failed manifest append (or the system's error of the comparison).
    [[nodiscard]] virtual std::expected<void, BackupError> commit_snapshot(
        const WorkspaceSnapshot& snapshot, const std::filesystem::path& workspace_root);

    // Undoes every turn after `target_turn` (byte order), newest first: deletes created
    // files, writes modified ones back (missing directories made again, the saved mode
    // given back; in place only into the very file the copy was saved from, else as a
    // new file, so no other hard link's file is written), removes the undone turns' directories and
    // forgets what they saved. Only files below the workspace are touched, never through a link: a
    // path outside it, through a link or to a link, one whose name was not stored exactly, and one
    // that fails are each reported in `skipped`, and the others go on. Fails, changing
    // nothing, with NotFound "turn <id> not found" for an unknown target or with the
    // error of a manifest that cannot be read; fails, keeping the turns, when every
    // file it tried was skipped.
    [[nodiscard]] std::expected<RestoreResult, BackupError> restore_to_turn(
        std::string_view target_turn);

protected:
    // For test doubles that replace the tool-facing calls.
    BackupManager();

private:
    std::filesystem::path turn_dir(std::string_view turn_id) const;
    std::set<PathKey> saved_in_turn(const std::string& turn_id) const;
    bool is_saved(const std::string& turn_id, const PathKey& key) const;
    // REQUIRES: record_mutex_ held.
    // Records `path` in the turn, with `copied` (modified or deleted) or as created.
    std::expected<void, BackupError> record_snapshot_change(const std::string& turn_id,
                                                            const std::filesystem::path& path,
                                                            const CopiedFile* copied);
    std::filesystem::path session_dir_;
    SessionHold hold_;
    std::filesystem::path workspace_;
    // The copies snapshots took, for the next snapshot to reuse (in "snapshot-copies").
    SnapshotCopies copies_;

    mutable std::shared_mutex turn_mutex_;
    std::optional<std::string> current_turn_;  // guarded by turn_mutex_

    mutable std::shared_mutex saved_mutex_;
    std::map<std::string, std::set<PathKey>> saved_paths_;  // guarded by saved_mutex_

    // Held across each save, each commit's recording and each rollback; never while
    // waiting for turn_mutex_ (saved_mutex_ may be taken inside it).
    std::mutex record_mutex_;
};

}  // namespace tools::backup
