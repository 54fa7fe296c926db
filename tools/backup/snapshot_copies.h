// The copies that workspace snapshots take of tracked files, kept for the life of a
// checkpoint session so that a later snapshot reuses the copy of a file that has not
// changed since instead of copying it again.
//
// A file counts as unchanged when its device, inode, size, modification time and
// change time are all as they were when it was copied. The change time cannot be set
// by hand, so a file rewritten and then dated back is still seen. A rewrite within one
// tick of the file system's clock keeps every one of these, so a file that changed
// within the second before its copy was taken is never trusted later: it is copied
// again at the next snapshot.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/backup/backup_error.h"

namespace tools::backup {

// A file time stamp, compared as seconds then nanoseconds.
struct Stamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend auto operator<=>(const Stamp&, const Stamp&) = default;
};

// What tells one state of a file's contents from another without reading them, and
// the file's permission bits.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    Stamp modified;
    Stamp changed;
    std::uint32_t mode = 0;  // permission bits (07777)

    static FileIdentity of(const struct stat& info);
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A private copy (mode 0600) of a file's contents as they were at one moment. The copy
// is never written again, and its file is deleted when the last holder lets go.
class StagedCopy {
public:
    // Takes over the copy at `file` of the file at `source_path`, whose identity was
    // `source`, made in a snapshot that began at `taken_at`.
    StagedCopy(std::filesystem::path file, std::string source_path, const FileIdentity& source,
               std::chrono::system_clock::time_point taken_at);
    ~StagedCopy();
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const std::string& source_path() const { return source_path_; }
    const FileIdentity& source() const { return source_; }

    // True when a file whose metadata now reads `current` still holds the copied
    // contents: same identity, and it had not changed within the second before the
    // snapshot that copied it began.
    bool matches(const struct stat& current) const;
    // True while the copy's file is still in the store's open directory `dir_fd`, whole.
    bool present_in(int dir_fd) const;

private:
    std::filesystem::path file_;
    std::string source_path_;
    FileIdentity source_;
    bool settled_;  // last changed more than a second before the copy was taken
};

// The session's store of snapshot copies: one directory, and the copies the latest
// snapshot took or found current, by file path. Thread-safe; snapshots may overlap
// (each takes the latest copies when it begins, and the last to end leaves its own).
class SnapshotCopies {
    // Copies in the order a round met their files (directory order, which stays the
    // same while a tree does not change).
    using Sequence = std::vector<std::shared_ptr<const StagedCopy>>;

public:
    // One snapshot's use of the store: finds or makes the copy of each file it meets and
    // leaves its copies as the store's latest when finished. Not thread-safe.
    class Round {
    public:
        // The copy of the file `name` in the open directory `dir_fd`, reported at `path`,
        // whose metadata the walk read as `info`: the earlier copy when the file still
        // matches it and the copy is still there, else a new copy; null when the file
        // cannot be copied.
        std::shared_ptr<const StagedCopy> copy_of(const std::string& path, int dir_fd,
                                                  const char* name, const struct stat& info);
        // Carries the earlier copy of `path`, if any, into this round unchecked (the
        // caller has no use for it now but a later snapshot may).
        void keep(const std::string& path);
        // Leaves this round's copies as the store's latest.
        void finish();

    private:
        friend class SnapshotCopies;
        Round(SnapshotCopies& store, platform::UniqueFd dir,
              std::chrono::system_clock::time_point taken_at);
        // The earlier round's copy of `path`, if any.
        std::shared_ptr<const StagedCopy> earlier_copy(const std::string& path);
        std::shared_ptr<const StagedCopy> make_copy(const std::string& path, int dir_fd,
                                                    const char* name);

        SnapshotCopies& store_;
        platform::UniqueFd dir_;
        std::chrono::system_clock::time_point taken_at_;
        std::shared_ptr<const Sequence> earlier_;
        std::size_t next_earlier_ = 0;  // where the earlier round's order continues
        // The earlier copies by path, made once a file is met out of that order.
        std::optional<std::unordered_map<std::string_view, std::size_t>> earlier_by_path_;
        std::shared_ptr<Sequence> current_;
    };

    // Copies live in `dir`, created (0700) when the first round begins. `clock` tells
    // when a round begins.
    SnapshotCopies(std::filesystem::path dir, WallClock clock);
    // Drops the latest copies (their files go once no snapshot holds them) and removes
    // the directory when it is empty.
    ~SnapshotCopies();
    SnapshotCopies(const SnapshotCopies&) = delete;
    SnapshotCopies& operator=(const SnapshotCopies&) = delete;

    // A round beginning now; the system's error when the directory cannot be made or
    // opened.
    [[nodiscard]] std::expected<Round, BackupError> begin();

private:
    std::filesystem::path dir_;
    WallClock clock_;
    // Copies are named "<tag>-<n>": the random tag keeps two stores over one directory
    // apart.
    const std::string tag_;
    std::atomic<std::uint64_t> next_name_{0};
    std::atomic<bool> opened_{false};

    mutable std::mutex latest_mutex_;
    std::shared_ptr<const Sequence> latest_;  // guarded by latest_mutex_
};

}  // namespace tools::backup
