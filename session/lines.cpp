/*
 * Two fstat checks on an open transcript descriptor. One refuses a file above the 1 GiB cap before
 * any line is read. The other reads only the last byte with pread, which leaves the file offset
 * where it was for a later read or append.
 */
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

std::expected<bool, int> ends_with_line_feed(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::unexpected(errno);
    if (status.st_size == 0) return true;
    char last = 0;
    if (pread(fd, &last, 1, status.st_size - 1) != 1) return std::unexpected(errno ? errno : EIO);
    return last == '\n';
}

}  // namespace session
