#include "session/lines.h"

#include <sys/stat.h>

namespace session {

std::expected<void, platform::FileReadError> check_transcript_size(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, errno});
    if (static_cast<std::uint64_t>(status.st_size) > kMaxTranscriptBytes) {
        return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::too_large, 0, kMaxTranscriptBytes});
    }
    return {};
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (written == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace session
