/*
 * Opens the workspace state directory under a host directory and works inside it through the held
 * directory descriptor. open refuses a symbolic link, a non-directory or a directory owned by
 * another user. read, write_if_changed and subdirectory then resolve names relative to that
 * descriptor with O_NOFOLLOW and apply the same refusals. A write goes to a uniquely named
 * temporary file that is synced and renamed over the target, so the entry holds either the old or
 * the new content. On failure each call returns the error as text.
 */
#include "tools/python/state_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_contents.h"
#include "platform/os_error.h"
#include "platform/uuid.h"
#include "platform/write_all.h"
#include "tools/python/env_environment.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// 1 MiB, the size limit handed to platform::read_open_file.
constexpr std::uint64_t kMaxStateFileBytes = std::uint64_t{1} << 20;

std::string error_text(int error_number) { return platform::os_error_text(error_number); }

std::string not_regular(const fs::path& shown) {
    return fmt::format("refusing {}: not a regular file", shown.string());
}

// Why the entry `name` of `at` cannot serve as a directory of ours; none when it can
// or is missing.
std::optional<std::string> unusable_directory(int at, const char* name, const fs::path& shown) {
    struct stat info {};
    // A failed stat, missing or otherwise, yields none and leaves the later openat to report the
    // error.
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode))
        return fmt::format("refusing {}: it is a symbolic link", shown.string());
    if (!S_ISDIR(info.st_mode)) return fmt::format("refusing {}: not a directory", shown.string());
    return std::nullopt;
}

// Opens the directory `name` of `at`, never through a link, making it first with
// `create`; a missing one without `create` gives an invalid descriptor. `made` names
// the step in the text of a failed creation.
std::expected<platform::UniqueFd, std::string> open_own_directory(int at, const char* name,
                                                                  const fs::path& shown,
                                                                  bool create,
                                                                  std::string_view made) {
    // Checked before mkdirat so an existing link or file is refused by kind instead of its EEXIST
    // being ignored.
    if (auto unusable = unusable_directory(at, name, shown)) return std::unexpected(*unusable);
    // EEXIST counts as success, so concurrent creators both go on. The mode is subject to the
    // umask.
    if (create && ::mkdirat(at, name, 0777) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("{}: {}", made, error_text(errno)));
    platform::UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // The invalid descriptor is how StateDir::open learns the directory is missing.
        if (errno == ENOENT && !create) return platform::UniqueFd();
        // Checks again after a failed open, so an entry that turned into a link or file meanwhile
        // gets the specific refusal text.
        if (auto unusable = unusable_directory(at, name, shown)) return std::unexpected(*unusable);
        return std::unexpected(
            fmt::format("failed to open {}: {}", shown.string(), error_text(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(fmt::format("failed to read {}: {}", shown.string(), error_text(errno)));
    // Ownership is checked on the opened descriptor, so it applies to the directory actually held.
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(
            fmt::format("refusing {}: owned by another user (uid {})", shown.string(), info.st_uid));
    }
    return fd;
}

// Writes `content` to a new file `temp` of `dir_fd` and renames it to `name`.
int replace_entry(int dir_fd, const std::string& name, std::string_view content) {
    // The pid and a fresh UUID keep concurrent writers' temporaries apart; O_EXCL below refuses
    // any existing name.
    const std::string temp = fmt::format(".{}.tmp.{}.{}", name, ::getpid(), platform::new_uuid_v4());
    platform::UniqueFd file(
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return errno;
    int failure = 0;
    if (auto written = platform::write_all(file.get(), content); !written) {
        failure = written.error().error_number;
    } else if (::fsync(file.get()) != 0) {
        failure = errno;
    }
    // Closed before the rename so the new content is complete when it appears under `name`.
    file.reset();
    if (failure == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) failure = errno;
    // Any failure removes the temporary. Returns the errno value, or 0 on success.
    if (failure != 0) ::unlinkat(dir_fd, temp.c_str(), 0);
    return failure;
}

}  // namespace

std::expected<std::optional<StateDir>, std::string> StateDir::open(const fs::path& host_dir,
                                                                   Missing missing) {
    const fs::path path = state_dir(host_dir);
    // The host directory may be reached through links; only the state directory entry itself is
    // opened without following them.
    platform::UniqueFd host(::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!host.valid()) {
        return std::unexpected(
            fmt::format("failed to open {}: {}", host_dir.string(), error_text(errno)));
    }
    const std::string name(kStateDirName);
    auto fd = open_own_directory(host.get(), name.c_str(), path, missing == Missing::create,
                                 "failed to create workspace state dir");
    if (!fd) return std::unexpected(std::move(fd.error()));
    // Missing state directory without Missing::create gives success with no StateDir.
    if (!fd->valid()) return std::optional<StateDir>();
    return std::optional<StateDir>(StateDir(path, std::move(*fd)));
}

std::expected<std::optional<StateFile>, std::string> StateDir::read(std::string_view name) const {
    const std::string entry(name);
    const fs::path shown = path_ / entry;
    // O_NONBLOCK keeps a FIFO from blocking the open; the S_ISREG check below then refuses it.
    platform::UniqueFd file(::openat(fd_.get(), entry.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        // With O_NOFOLLOW, ELOOP means the entry is a symbolic link.
        if (errno == ELOOP) return std::unexpected(not_regular(shown));
        return std::unexpected(
            fmt::format("failed to read {}: {}", shown.string(), error_text(errno)));
    }
    StateFile opened{};
    if (::fstat(file.get(), &opened.info) != 0)
        return std::unexpected(
            fmt::format("failed to read {}: {}", shown.string(), error_text(errno)));
    if (!S_ISREG(opened.info.st_mode)) return std::unexpected(not_regular(shown));
    auto text = platform::read_open_file(file.get(), kMaxStateFileBytes);
    if (!text) {
        return std::unexpected(
            fmt::format("failed to read {}: {}", shown.string(), text.error().message()));
    }
    opened.text = std::move(*text);
    return opened;
}

std::expected<bool, std::string> StateDir::write_if_changed(std::string_view name,
                                                            std::string_view content) const {
    // Equal content returns false without writing. A read error falls through to the write
    // attempt.
    if (const auto current = read(name); current && *current && (*current)->text == content)
        return false;
    const std::string entry(name);
    const fs::path shown = path_ / entry;
    struct stat info {};
    // Refuses to rename over a directory, link or other non-regular entry; a missing entry is
    // simply created.
    if (::fstatat(fd_.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode)) {
        return std::unexpected(not_regular(shown));
    }
    if (const int failure = replace_entry(fd_.get(), entry, content); failure != 0) {
        return std::unexpected(
            fmt::format("failed to write {}: {}", shown.string(), error_text(failure)));
    }
    return true;
}

std::expected<fs::path, std::string> StateDir::subdirectory(std::string_view name) const {
    const std::string entry(name);
    const fs::path shown = path_ / entry;
    // Creates the subdirectory when missing and applies the same link and owner checks. The
    // descriptor is then closed, and only the path is returned.
    auto fd = open_own_directory(fd_.get(), entry.c_str(), shown, true,
                                 fmt::format("failed to create {}", shown.string()));
    if (!fd) return std::unexpected(std::move(fd.error()));
    return shown;
}

}  // namespace tools::python
