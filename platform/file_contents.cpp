/*
 * Opens a path read-only and checks, on the open descriptor, that it is a regular file before
 * reading it whole under a byte limit. Failures become FileReadError values. Their message() gives
 * fixed texts for the named kinds and the OS error text otherwise.
 */
#include "platform/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace platform {
namespace {

FileReadError os_failure(int error_number) {
    return FileReadError{FileReadError::Kind::os, error_number, 0};
}

FileReadError too_large(std::uint64_t max_bytes) {
    return FileReadError{FileReadError::Kind::too_large, 0, max_bytes};
}

}  // namespace

std::string FileReadError::message() const {
    switch (kind) {
        case Kind::not_regular: return "not a regular file";
        case Kind::final_link: return "is a symbolic link";
        case Kind::too_large: return fmt::format("file is larger than {} bytes", max_bytes);
        case Kind::os: break;
    }
    return os_error_text(error_number);
}

std::expected<UniqueFd, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                         FinalLink final_link) {
    // O_NONBLOCK keeps opening a FIFO or device from blocking before its type is checked. O_NOCTTY
    // keeps a terminal from becoming the controlling terminal.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (final_link == FinalLink::refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        // With O_NOFOLLOW, ELOOP can also mean too many links along the path. lstat reports
        // final_link only when the path itself is a link.
        if (errno == ELOOP && final_link == FinalLink::refuse) {
            struct stat link {};
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                return std::unexpected(FileReadError{FileReadError::Kind::final_link, 0, 0});
        }
        return std::unexpected(os_failure(errno));
    }
    // The type comes from the open descriptor, so it describes the very file that will be read.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(os_failure(errno));
    // A directory is reported as the OS error EISDIR, not as not_regular.
    if (S_ISDIR(opened.st_mode)) return std::unexpected(os_failure(EISDIR));
    if (!S_ISREG(opened.st_mode))
        return std::unexpected(FileReadError{FileReadError::Kind::not_regular, 0, 0});
    // Blocking reads are restored once the descriptor is known to be a regular file.
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return std::unexpected(os_failure(errno));
    return fd;
}

// The size is checked against the limit before any buffer is allocated.
std::expected<std::uint64_t, FileReadError> file_size_within(int fd, std::uint64_t max_bytes) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(os_failure(errno));
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > max_bytes) return std::unexpected(too_large(max_bytes));
    return size;
}

std::expected<std::string, FileReadError> read_open_file(int fd, std::uint64_t max_bytes) {
    const auto size = file_size_within(fd, max_bytes);
    if (!size) return std::unexpected(size.error());
    // One byte more than the size, so the read that finds the end needs no growth.
    std::string content(static_cast<std::size_t>(*size) + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        // If the file grew past its stat size, the buffer doubles, to at least 4096 bytes, capped
        // at max_bytes + 1. For example, size 10 and limit 100 give 11 bytes, then 101. Filling
        // all 101 means more than 100 bytes, which is too_large.
        if (filled == content.size()) {
            if (filled > max_bytes) return std::unexpected(too_large(max_bytes));
            const std::uint64_t grown = std::min<std::uint64_t>(
                std::max<std::size_t>(content.size() * 2, 4096), max_bytes + 1);
            content.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
        // A read interrupted by a signal is retried.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(os_failure(errno));
        // A read of zero bytes marks the end of the file.
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > max_bytes) return std::unexpected(too_large(max_bytes));
    content.resize(filled);
    return content;
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes,
                                                            FinalLink final_link) {
    auto fd = open_regular_file(path, final_link);
    if (!fd) return std::unexpected(fd.error());
    return read_open_file(fd->get(), max_bytes);
}

}  // namespace platform
