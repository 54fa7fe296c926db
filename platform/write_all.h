// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

namespace platform {

// A write that stopped early: the errno of the call that failed and how many bytes
// had been written before it.
struct WriteFailure {
    int error_number;
    std::size_t written;
};

// Writes all of `data` to `fd`, going on after short writes and after calls
// interrupted by a signal. On a non-blocking descriptor EAGAIN ends it like any other
// error, so the caller can wait and go on from `written`. A call that writes nothing
// fails with EIO rather than spinning.
[[nodiscard]] std::expected<void, WriteFailure> write_all(int fd, std::string_view data);

}  // namespace platform
