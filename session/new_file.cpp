/*
 * Writes files that appear complete or not at all: the contents go to a uniquely named temporary
 * file beside the target, which then takes the target name. publish_new_file and NewFileBatch
 * never replace an existing file, while replace_through_temporary does. NewFileBatch::add writes
 * each temporary without syncing it. NewFileBatch::publish then syncs the file system once, moves
 * the temporaries into place and syncs each directory that gained a file. Temporaries that are not
 * moved are unlinked, either by publish or by the destructor.
 */
#include "session/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>

#include "platform/private_dirs.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace session {
namespace {

// The name is the target name plus the process id and a per-process counter, for example
// "a.json.4242.7.tmp", so writers in one process or in several processes get distinct names.
std::filesystem::path temporary_path(const std::filesystem::path& path) {
    static std::atomic<unsigned long> sequence{0};
    return path.parent_path() / (path.filename().string() + "." + std::to_string(getpid()) + "." +
                                 std::to_string(sequence.fetch_add(1)) + ".tmp");
}

enum class Sync { now, later };

// How much is written between two looks at a cancellation token.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

std::expected<void, int> write_new(const std::filesystem::path& path, std::string_view contents,
                                   Sync sync, const platform::CancellationToken* cancel = nullptr) {
    // O_EXCL turns a leftover file of the same name into an EEXIST failure instead of overwriting
    // it, and O_NOFOLLOW refuses a symlink at that name.
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    // The do-while makes empty contents still pass one cancellation check and one zero-length
    // write. The token is checked before each 1 MiB piece, so 2.5 MiB is written as three pieces
    // with three checks.
    do {
        if (cancel != nullptr && cancel->is_cancelled()) return std::unexpected(ECANCELED);
        const std::string_view piece = contents.substr(0, kPieceBytes);
        if (auto written = platform::write_all(fd.get(), piece); !written) {
            return std::unexpected(written.error().error_number);
        }
        contents.remove_prefix(piece.size());
    } while (!contents.empty());
    // Sync::later leaves durability to NewFileBatch::publish, which flushes the whole batch with a
    // single syncfs.
    if (sync == Sync::now && fsync(fd.get()) != 0) return std::unexpected(errno);
    // The descriptor is released to close here so that a close error is reported rather than
    // dropped by the UniqueFd destructor.
    if (close(fd.release()) != 0) return std::unexpected(errno);
    return {};
}

// Gives `from` the name `to` unless `to` exists: true when moved, false when taken.
std::expected<bool, int> move_unless_taken(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // Only EINVAL and ENOSYS fall through to the link path; every other rename error is returned
    // as it is.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    // A file system without the no-replace rename: a new link fails the same way.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(errno);
    }
    // The file is already published under `to`, so a failure to drop the temporary name is
    // ignored.
    unlink(from.c_str());
    return true;
}

enum class SyncScope { directory, file_system };

// Syncs `dir`, or the whole file system that holds it (syncfs).
std::expected<void, int> sync_dir(const std::filesystem::path& dir, SyncScope scope) {
    platform::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    const int synced = scope == SyncScope::file_system ? syncfs(fd.get()) : fsync(fd.get());
    if (synced != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

std::expected<bool, int> publish_new_file(const std::filesystem::path& path,
                                          std::string_view contents) {
    if (path.has_parent_path()) {
        if (auto made = platform::create_private_directories(path.parent_path()); !made) return std::unexpected(made.error());
    }
    const std::filesystem::path temporary = temporary_path(path);
    auto published = [&]() -> std::expected<bool, int> {
        if (auto written = write_new(temporary, contents, Sync::now); !written) {
            return std::unexpected(written.error());
        }
        return move_unless_taken(temporary, path);
    }();
    // The temporary is removed both on error and when the name was taken; false tells the caller
    // that the existing file was kept.
    if (!published || !*published) unlink(temporary.c_str());
    return published;
}

std::expected<void, int> replace_through_temporary(const std::filesystem::path& path,
                                                   std::string_view contents,
                                                   const platform::CancellationToken* cancel) {
    const std::filesystem::path temporary = temporary_path(path);
    auto written = write_new(temporary, contents, Sync::now, cancel);
    // Unlike move_unless_taken, rename replaces whatever is at `path`.
    if (written && rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(errno);
    if (!written) {
        unlink(temporary.c_str());
        return written;
    }
    // Syncing the parent directory makes the rename itself durable, not just the file contents.
    return sync_dir(path.has_parent_path() ? path.parent_path() : ".", SyncScope::directory);
}

// Removes every temporary still pending, whether it was added but never published or left behind
// when publish failed partway.
NewFileBatch::~NewFileBatch() {
    for (const auto& [temporary, path] : pending_) unlink(temporary.c_str());
}

std::expected<void, int> NewFileBatch::add(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path temporary = temporary_path(path);
    if (auto written = write_new(temporary, contents, Sync::later); !written) {
        unlink(temporary.c_str());
        return written;
    }
    pending_.emplace_back(std::move(temporary), path);
    return {};
}

std::expected<std::uint64_t, int> NewFileBatch::publish() {
    if (pending_.empty()) return 0;
    const std::filesystem::path first_dir = pending_.front().second.parent_path();
    // One syncfs on the first target's directory flushes every pending temporary on that file
    // system before any of them is given its final name.
    if (auto synced = sync_dir(first_dir, SyncScope::file_system); !synced) return std::unexpected(synced.error());
    std::set<std::filesystem::path> dirs;
    std::uint64_t published = 0;
    while (!pending_.empty()) {
        // Entries are taken from the back, so files are published in reverse order of add. An
        // entry is popped only after its move succeeds, so on an error the failed entry and the
        // rest stay for the destructor to unlink.
        const auto& [temporary, path] = pending_.back();
        auto moved = move_unless_taken(temporary, path);
        if (!moved) return std::unexpected(moved.error());
        if (*moved) {
            ++published;
            dirs.insert(path.parent_path());
        } else {
            unlink(temporary.c_str());
        }
        pending_.pop_back();
    }
    // Each distinct parent directory is synced once; for example, three files in two directories
    // give two syncs.
    for (const std::filesystem::path& dir : dirs) {
        if (auto synced = sync_dir(dir, SyncScope::directory); !synced) return std::unexpected(synced.error());
    }
    return published;
}

}  // namespace session
