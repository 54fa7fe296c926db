/*
 * Keeps calling write from where the last call stopped until all of data is out. A call
 * interrupted by a signal is retried, and any other failure returns errno with the count already
 * written.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::expected<void, WriteFailure> write_all(int fd, std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::unexpected(WriteFailure{count < 0 ? errno : EIO, written});
        written += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace platform
