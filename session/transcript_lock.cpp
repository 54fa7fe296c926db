#include "session/transcript_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace session {
namespace {

// Whether `fd` is still the file that `path` names.
bool still_linked(int fd, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    if (fstat(fd, &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

std::expected<TranscriptLock, int> TranscriptLock::acquire(const std::filesystem::path& path,
                                                           Mode mode, bool create) {
    const int access = mode == Mode::Shared ? O_RDONLY : O_RDWR | O_APPEND;
    const int flags = access | O_CLOEXEC | (create ? O_CREAT : 0);
    while (true) {
        platform::UniqueFd fd(open(path.c_str(), flags, 0600));
        if (!fd.valid()) {
            if (errno == ENOENT && !create) return TranscriptLock(platform::UniqueFd());
            return std::unexpected(errno);
        }
        const int operation = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
        while (flock(fd.get(), operation) != 0) {
            if (errno != EINTR) return std::unexpected(errno);
        }
        if (mode == Mode::Shared || still_linked(fd.get(), path)) return TranscriptLock(std::move(fd));
    }
}

}  // namespace session
