// Reading a whole file into memory, bounded and without blocking on special files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Whether a link as the last component of a path is followed. Links in the
// directories above it are always followed.
enum class FinalLink { follow, refuse };

// Why a bounded read failed. `error_number` is the errno of a failed system call
// (EISDIR for a directory, ENOENT for a missing file), 0 for the other kinds.
struct FileReadError {
    enum class Kind { os, not_regular, final_link, too_large };
    Kind kind = Kind::os;
    int error_number = 0;
    std::uint64_t max_bytes = 0;

    // "<os text> (os error N)", "not a regular file", "is a symbolic link" or
    // "file is larger than N bytes".
    std::string message() const;
};

// Opens `path` for reading without waiting on a FIFO or device, and checks on the open
// descriptor that it is a regular file (a directory fails with EISDIR, a FIFO, socket
// or device with `not_regular`). The descriptor is returned in blocking mode.
[[nodiscard]] std::expected<UniqueFd, FileReadError> open_regular_file(
    const std::filesystem::path& path, FinalLink final_link = FinalLink::follow);

// The size of the file open on `fd`; `too_large` when it is over `max_bytes`.
[[nodiscard]] std::expected<std::uint64_t, FileReadError> file_size_within(int fd,
                                                                           std::uint64_t max_bytes);

// The bytes of the regular file open on `fd`, at most `max_bytes` of them: a file
// that is larger (by its size, or by what a read finds when it grew) fails with
// `too_large`, before memory for it is taken.
[[nodiscard]] std::expected<std::string, FileReadError> read_open_file(int fd,
                                                                       std::uint64_t max_bytes);

// `open_regular_file` then `read_open_file`.
[[nodiscard]] std::expected<std::string, FileReadError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes,
    FinalLink final_link = FinalLink::follow);

}  // namespace platform
