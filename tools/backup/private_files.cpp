/*
 * Creates private directories and writes private copies. copy_private and copy_to_new_private_file
 * open a fresh 0600 target and move bytes through copy_contents, removing the target when the copy
 * fails; link_private_copy tries a hard link first and falls back to copy_private.
 */
#include "tools/backup/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/private_dirs.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace tools::backup {
namespace {

constexpr mode_t kPrivateFileMode = 0600;

// Copies `source` over the contents of `target`, creating it with `mode` when missing.
std::expected<void, BackupError> copy_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target, mode_t mode) {
    // O_NONBLOCK keeps the open from hanging when the source is a FIFO with no writer.
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(os_error(errno));
    const platform::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out.valid()) return std::unexpected(os_error(errno));
    if (const int failure = copy_contents(in.get(), out.get()); failure != 0)
        return std::unexpected(os_error(failure));
    return {};
}

// Removes `target` so that a new file can take its name; a missing one is success.
std::expected<void, BackupError> clear_name(const std::filesystem::path& target) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace

std::expected<void, BackupError> create_private_directories(const std::filesystem::path& dir) {
    if (auto made = platform::create_private_directories(dir); !made) {
        return std::unexpected(os_error(made.error()));
    }
    return {};
}

std::expected<void, BackupError> copy_private(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    // Unlinking first means O_CREAT always makes a new inode, so a target that is a hard link to
    // another copy is never written through.
    if (auto cleared = clear_name(target); !cleared) return cleared;
    auto copied = copy_file(source, target, kPrivateFileMode);
    // Removes whatever was created, including a partly written target.
    if (!copied) ::unlink(target.c_str());
    return copied;
}

std::expected<void, BackupError> copy_to_new_private_file(int in, int dir_fd, const char* name) {
    const platform::UniqueFd out(
        ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!out.valid()) return std::unexpected(os_error(errno));
    if (const int failure = copy_contents(in, out.get()); failure != 0) {
        ::unlinkat(dir_fd, name, 0);
        return std::unexpected(os_error(failure));
    }
    return {};
}

std::expected<void, BackupError> link_private_copy(const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
    if (auto cleared = clear_name(target); !cleared) return cleared;
    // Any link failure, such as the two names being on different file systems, falls back to a
    // byte copy.
    if (::link(source.c_str(), target.c_str()) == 0) return {};
    return copy_private(source, target);
}

int copy_contents(int in, int out) {
    bool kernel_copy = true;
    std::vector<char> buffer;
    while (true) {
        if (kernel_copy) {
            // Null offsets make copy_file_range use and advance both files' positions, so the read
            // fallback continues where it stopped; each call asks for up to 1 GiB, and 0 means the
            // source is exhausted.
            const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (copied > 0) continue;
            if (copied == 0) return 0;
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between this pair, so the loop switches to
            // 64 KiB reads and writes for good; any other error is returned.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return errno;
            kernel_copy = false;  // this pair of files needs plain reads and writes
            buffer.resize(1 << 16);
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        const auto put = platform::write_all(out, {buffer.data(), static_cast<std::size_t>(got)});
        if (!put) return put.error().error_number;
    }
}

}  // namespace tools::backup
