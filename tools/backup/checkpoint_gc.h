// The clean-up of old checkpoint sessions: sessions of earlier processes are never
// reopened, so every session in which nothing changed for more than seven days is
// removed (unless this process still holds it), and then every workspace directory
// left empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/cancellation_token.h"
#include "platform/task_set.h"
#include "tools/backup/backup_error.h"

namespace tools::backup {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::chrono::seconds kGcInterval{43200};
inline constexpr std::chrono::seconds kGcMaxAge{604800};

// The newest modification time (links not followed, to the nanosecond) of any entry
// anywhere below `dir`, the directory's own time not counted; none when no time could
// be read (an empty directory, say).
std::optional<FileTime> newest_mtime_in_dir(const std::filesystem::path& dir);

// One scan of `root` as of `now`: removes each session directory whose newest entry is
// older than kGcMaxAge (strictly) and that no session of this process holds, then each
// workspace directory left empty. Returns
// how many sessions were removed; fails when the root or an entry of it cannot be
// read. Stops early, with the count so far, when `cancel` fires.
[[nodiscard]] std::expected<std::size_t, BackupError> gc_sessions_in(
    const std::filesystem::path& root, FileTime now, const platform::CancellationToken& cancel);

// One scan of the checkpoints root of the user's ".kestrune" directory (0 without a
// home directory or a root).
[[nodiscard]] std::expected<std::size_t, BackupError> gc_old_sessions(
    const platform::CancellationToken& cancel);

// Starts the clean-up task in `tasks`: a scan at once and then every kGcInterval, each
// logged, until the task's token fires. False when the task could not start.
bool spawn_gc_task(platform::TaskSet& tasks);

}  // namespace tools::backup
