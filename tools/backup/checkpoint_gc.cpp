/*
 * Removes stale checkpoint sessions. Under the root, each workspace directory is listed, and each
 * session directory in it that this process does not hold is aged by the newest modification time
 * found anywhere below it. Sessions older than kGcMaxAge are removed, then the workspace directory
 * once it is empty. gc_old_sessions supplies the root and the current time, and spawn_gc_task
 * repeats the scan every kGcInterval until cancelled, logging each outcome. Only a root that
 * exists but cannot be listed fails a scan; unreadable workspaces are skipped and failed removals
 * are logged.
 */
#include "tools/backup/checkpoint_gc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tools/backup/held_sessions.h"
#include "tools/path_util.h"

namespace tools::backup {
namespace {

constexpr std::string_view kLogTarget = "tools::backup";

FileTime modification_time(const struct stat& info) {
    // Whole seconds plus the nanosecond part of st_mtim give the exact modification time.
    return FileTime(std::chrono::seconds(info.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

bool is_directory_no_follow(const std::filesystem::path& path) {
    struct stat info {};
    // lstat, so a symlink to a directory is neither treated as a directory nor entered.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in `dir` (without "." and ".."); the errno when it cannot be opened or an
// entry cannot be read.
std::expected<std::vector<std::string>, int> list_names(const std::filesystem::path& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return std::unexpected(errno);
    std::vector<std::string> names;
    // errno is cleared before each readdir so a non-zero value after the loop marks a read
    // failure, not the end.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int failure = errno;
    ::closedir(stream);
    if (failure != 0) return std::unexpected(failure);
    return names;
}

bool older_than_max_age(const std::optional<FileTime>& newest, FileTime now) {
    // No time read (an empty session, say) counts as changed now, so it is never old. A time after
    // `now` also counts as fresh. E.g. changed 8 days ago: 8 days > 7 days, so true.
    const FileTime changed = newest.value_or(now);
    return changed <= now && now - changed > kGcMaxAge;
}

void remove_session(const std::filesystem::path& session, std::size_t& removed) {
    std::error_code error;
    std::filesystem::remove_all(session, error);
    const std::string path = session.string();
    // A failed removal is logged and not counted in `removed`.
    if (error) {
        platform::log_event(platform::LogLevel::warn, kLogTarget,
                            "GC: failed to remove old session: " + os_error(error).text,
                            {{"path", path}});
        return;
    }
    platform::log_event(platform::LogLevel::info, kLogTarget, "GC: removed old session",
                        {{"path", path}});
    ++removed;
}

void log_scan(const std::expected<std::size_t, BackupError>& scan) {
    using platform::LogLevel;
    if (!scan) {
        platform::log_event(LogLevel::warn, kLogTarget,
                            "backup GC: scan failed: " + scan.error().text);
    } else if (*scan == 0) {
        platform::log_event(LogLevel::debug, kLogTarget, "backup GC: nothing to clean");
    } else {
        platform::log_event(LogLevel::info, kLogTarget,
                            fmt::format("backup GC: removed {} old session(s)", *scan));
    }
}

}  // namespace

std::optional<FileTime> newest_mtime_in_dir(const std::filesystem::path& dir) {
    auto names = list_names(dir);
    if (!names) return std::nullopt;
    std::optional<FileTime> newest;
    for (const std::string& name : *names) {
        const std::filesystem::path entry = dir / name;
        struct stat info {};
        // Entries that cannot be statted are skipped and do not stop the walk.
        if (::lstat(entry.c_str(), &info) != 0) continue;
        // FileTime::min() seeds the maximum when no time has been read yet.
        newest = std::max(newest.value_or(FileTime::min()), modification_time(info));
        // Recurses only into real directories, since lstat does not follow links; a subdirectory
        // with no readable time adds nothing.
        if (S_ISDIR(info.st_mode)) {
            if (auto below = newest_mtime_in_dir(entry)) newest = std::max(*newest, *below);
        }
    }
    return newest;
}

std::expected<std::size_t, BackupError> gc_sessions_in(const std::filesystem::path& root,
                                                        FileTime now,
                                                        const platform::CancellationToken& cancel) {
    struct stat info {};
    // A missing root means nothing to clean: zero, not a failure.
    if (::stat(root.c_str(), &info) != 0) return 0;
    auto workspaces = list_names(root);
    if (!workspaces) return std::unexpected(os_error(workspaces.error()));
    std::size_t removed = 0;
    for (const std::string& name : *workspaces) {
        const std::filesystem::path workspace = root / name;
        if (!is_directory_no_follow(workspace)) continue;
        auto sessions = list_names(workspace);
        // A workspace that cannot be listed is skipped; only the root must be readable.
        if (!sessions) continue;
        for (const std::string& session_name : *sessions) {
            // Cancellation is checked before each session, and the count so far is returned.
            if (cancel.is_cancelled()) return removed;
            const std::filesystem::path session = workspace / session_name;
            // Sessions this process still holds are live and never aged.
            if (!is_directory_no_follow(session) || is_session_held(session)) continue;
            if (older_than_max_age(newest_mtime_in_dir(session), now))
                remove_session(session, removed);
        }
        if (auto left = list_names(workspace); left && left->empty())
            (void)::rmdir(workspace.c_str());
    }
    return removed;
}

std::expected<std::size_t, BackupError> gc_old_sessions(const platform::CancellationToken& cancel) {
    const std::optional<std::filesystem::path> root = path::kestrune_user_dir("checkpoints");
    if (!root) return 0;
    // Cast to nanoseconds to match FileTime, the resolution of the file times it is compared with.
    const FileTime now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return gc_sessions_in(*root, now, cancel);
}

bool spawn_gc_task(platform::TaskSet& tasks) {
    return tasks.spawn([](const platform::CancellationToken& cancel) {
        // do-while: the first scan runs at once, before any wait; the loop ends once wait_for
        // reports that the token fired.
        do {
            platform::log_event(platform::LogLevel::debug, kLogTarget,
                                "backup GC: starting scan");
            log_scan(gc_old_sessions(cancel));
        } while (!cancel.wait_for(kGcInterval));
    });
}

}  // namespace tools::backup
