// The handle that all deletion code works through: the paths of a sessions directory's
// tombstones and of the files a deletion removes, and the passes that move a
// tombstone through its states. A plain value copied into every job that needs it; it
// keeps nothing in memory and every read goes to the disk.
//
// A pass over one tombstone removes its sessions' files in two phases (transcripts
// and compaction files, then side files, image directories and scratch directories),
// writes the tombstone back after every step, retries a failed phase after 5 s and
// 10 s, gives up after the third failure ("cleanup_failed") and removes a purged
// tombstone a minute after its last file went. A process-wide claim keeps two passes
// off one tombstone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/error.h"
#include "session/tombstone.h"

namespace session {

// Milliseconds since the Unix epoch.
using WallClock = std::function<std::uint64_t()>;

// The result of one pass over a tombstone.
struct AdvanceOutcome {
    enum class Kind { Busy, Finished, Missing, RetryAt, Idle };
    Kind kind;
    std::uint64_t next_retry_at = 0;  // RetryAt only
    bool operator==(const AdvanceOutcome&) const = default;
};

class SessionDeleteController {
public:
    // `clock` defaults to now_ms; tests step time with their own.
    SessionDeleteController(std::filesystem::path sessions_dir, std::filesystem::path images_root,
                            WallClock clock = {});

    const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
    const std::filesystem::path& images_root() const { return images_root_; }
    std::uint64_t now() const;

    // <sessions_dir>/.delete-tombstones and <that>/<id>.json.
    std::filesystem::path tombstones_dir() const;
    std::filesystem::path tombstone_path(std::string_view tombstone_id) const;
    // The files of one session: <sanitised id>.jsonl, .compaction.json and .meta.json in
    // the sessions directory, and <images_root>/<sanitised id>.
    std::filesystem::path session_file_path(std::string_view session_id) const;
    std::filesystem::path compaction_path(std::string_view session_id) const;
    std::filesystem::path meta_path(std::string_view session_id) const;
    std::filesystem::path image_dir_path(std::string_view session_id) const;

    // Replaces the tombstone's file through a synced temporary file, then syncs the
    // directory (created 0700 when missing).
    [[nodiscard]] std::expected<void, DeleteError> write_tombstone(
        const SessionDeleteTombstone& tombstone) const;

    // The tombstone of that id, none when its file does not exist.
    [[nodiscard]] std::expected<std::optional<SessionDeleteTombstone>, DeleteError> load_tombstone(
        std::string_view tombstone_id) const;

    // Every regular file "*.json" of the tombstone directory (links and other kinds
    // skipped), in listing order; none when the directory does not exist. A file that
    // cannot be read or parsed is skipped with a warning in the log and, when `damaged`
    // is given, added to it; only a failed listing fails the read.
    [[nodiscard]] std::expected<std::vector<SessionDeleteTombstone>, DeleteError> read_tombstones(
        std::vector<DamagedTombstone>* damaged = nullptr) const;

    [[nodiscard]] std::expected<void, DeleteError> remove_tombstone_file(
        std::string_view tombstone_id) const;

    // One pass over the tombstone (see the header comment).
    [[nodiscard]] std::expected<AdvanceOutcome, DeleteError> advance_tombstone_by_id(
        std::string_view tombstone_id) const;

    // One pass over every tombstone in listing order, never waiting for a retry time;
    // the first error ends it.
    [[nodiscard]] std::expected<void, DeleteError> reconcile_all() const;

    // Queues passes over the tombstone on the deletion workers until it needs no more
    // waiting; returns at once, and errors are dropped.
    void start_processing(std::string tombstone_id) const;

    bool is_gc_expired(const SessionDeleteTombstone& tombstone) const;

private:
    std::expected<void, DeleteError> cleanup_primary(const SessionDeleteTombstone& tombstone) const;
    std::expected<void, DeleteError> cleanup_secondary(const SessionDeleteTombstone& tombstone) const;
    std::expected<AdvanceOutcome, DeleteError> schedule_retry(SessionDeleteTombstone& tombstone,
                                                              std::string error_text,
                                                              SessionDeleteState state) const;
    std::expected<AdvanceOutcome, DeleteError> advance_claimed(std::string_view tombstone_id) const;

    std::filesystem::path sessions_dir_;
    std::filesystem::path images_root_;
    WallClock clock_;
};

// 5000 ms doubled per failure after the first, at most 60000 ms; 0 counts as 1.
std::uint64_t next_retry_delay_ms(std::uint32_t retry_count);

// The session id with every character other than an ASCII letter, digit, ".", "_" or
// "-" replaced by one "-".
std::string sanitize_scratch_session_id(std::string_view session_id);

}  // namespace session
