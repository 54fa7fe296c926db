// Snapshots of a workspace's tracked files around a process run: which files are
// tracked, the walk that finds them, the copies staged before the run and the
// comparison after it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backup/path_hash.h"
#include "tools/backup/snapshot_copies.h"

namespace tools::backup {

// A tracked file as the snapshot found it.
struct SnapshotEntry {
    std::string path;  // canonical form (or the walked path when that failed)
    // Device, inode, size, times and mode of the contents copied (or, unstaged, seen).
    FileIdentity identity;
    // Where the walk met the file among the snapshot's files; a walk of an unchanged
    // tree meets them in the same order.
    std::size_t walk_index = 0;
    // The file's contents when the snapshot was taken. Null when no copy was staged:
    // copying failed, or the turn already holds the file's earlier contents. Such a
    // file counts as seen (never as created) and is never recorded by the commit.
    std::shared_ptr<const StagedCopy> copy;

    bool staged() const { return copy != nullptr; }
};

// What a snapshot holds until its commit.
struct WorkspaceSnapshot {
    std::string turn_id;  // the turn the commit records into
    std::map<PathKey, SnapshotEntry> files;
};

// A snapshot file that changed, the name its copy takes in "originals", and the copy.
struct CopiedFile {
    std::filesystem::path path;
    std::string copy_name;
    std::shared_ptr<const StagedCopy> copy;
};

struct WorkspaceDiff {
    std::vector<CopiedFile> modified;  // inode, size, a time or the mode differs
    std::vector<std::filesystem::path> created;
    std::vector<CopiedFile> deleted;   // can no longer be inspected
};

// True for the 13 directory names that the walk never enters (".git", "node_modules",
// "build", ...; exact and case-sensitive).
bool should_skip_dir(std::string_view name);

// True when the file's extension (ASCII case-insensitive) or its whole name (exact) is
// one of the tracked kinds of source, configuration and document files.
bool is_tracked_file(const std::filesystem::path& path);

// A tracked regular file met by the walk: its entry `name` in the open directory
// `dir_fd`, its reported path and its metadata (links not followed). Valid only while
// the visitor runs.
struct WalkedFile {
    int dir_fd;
    const char* name;
    const std::string& path;
    const struct stat& info;
};

// Calls `visit` with every tracked regular file below `root`, depth first in directory
// order; reported paths begin with `prefix` in place of `root`. Links below the root are
// neither entered nor visited; a root that is a link is followed. Skipped directories,
// the root included (by its last component), are not entered; unreadable entries are
// passed over.
void walk_tracked_files(const std::filesystem::path& root, const std::filesystem::path& prefix,
                        const std::function<void(const WalkedFile& file)>& visit);

// Finds or makes a copy of every tracked file below `root` in `copies` and records its
// identity, keyed by its canonical path, then finishes the round. Files whose key
// is in `already_saved` are recorded unstaged; a failed copy leaves the file recorded
// unstaged. Blocking.
std::map<PathKey, SnapshotEntry> scan_and_stage_workspace(const std::filesystem::path& root,
                                                          SnapshotCopies::Round& copies,
                                                          const std::set<PathKey>& already_saved);

// Compares the workspace with the snapshot's files (unstaged ones are ignored, except
// that they are never "created"). Blocking.
WorkspaceDiff diff_workspace(const std::filesystem::path& root,
                             const std::map<PathKey, SnapshotEntry>& files);

}  // namespace tools::backup
