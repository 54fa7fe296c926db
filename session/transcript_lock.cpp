/*
 * Opens and locks a session transcript with flock. acquire chooses the opener by mode: a shared
 * lock uses platform::open_regular_file, and an exclusive one opens read-write for appending with
 * its own link and file-type checks. Once flock succeeds, an exclusive lock compares device and
 * inode to check that the path still names the locked file, and opens the path again if it does
 * not.
 */
#include "session/transcript_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace session {
namespace {

using platform::FileReadError;

// Whether `fd` is still the file that `path` names.
bool still_linked(int fd, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    // Any failed stat counts as not linked, including when the path has been removed, so acquire
    // opens the path again.
    if (fstat(fd, &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Opens the transcript for appending without following a final link or waiting on a
// special file, and checks that it is a regular file.
std::expected<platform::UniqueFd, FileReadError> open_for_writing(const std::filesystem::path& path,
                                                                   bool create) {
    // O_NONBLOCK stops open from blocking on a FIFO or similar special file before the
    // regular-file check. It is cleared below once the file is known to be regular, so later
    // writes block normally.
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
    platform::UniqueFd fd(open(path.c_str(), flags, 0600));
    if (!fd.valid()) {
        struct stat link {};
        // O_NOFOLLOW makes open fail with ELOOP on a final symbolic link. lstat confirms that case
        // so it is reported as final_link rather than as a plain OS error.
        if (errno == ELOOP && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return std::unexpected(FileReadError{FileReadError::Kind::final_link});
        }
        return std::unexpected(FileReadError{FileReadError::Kind::os, errno});
    }
    struct stat opened {};
    if (fstat(fd.get(), &opened) != 0) return std::unexpected(FileReadError{FileReadError::Kind::os, errno});
    if (!S_ISREG(opened.st_mode)) return std::unexpected(FileReadError{FileReadError::Kind::not_regular});
    if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return std::unexpected(FileReadError{FileReadError::Kind::os, errno});
    }
    return fd;
}

std::expected<platform::UniqueFd, FileReadError> open_transcript(const std::filesystem::path& path,
                                                                  TranscriptLock::Mode mode, bool create) {
    if (mode == TranscriptLock::Mode::Exclusive) return open_for_writing(path, create);
    return platform::open_regular_file(path);
}

}  // namespace

std::expected<TranscriptLock, SessionError> TranscriptLock::acquire(const std::filesystem::path& path,
                                                                    Mode mode, bool create) {
    while (true) {
        auto fd = open_transcript(path, mode, create);
        if (!fd) {
            const FileReadError& error = fd.error();
            // A missing file is not an error when create is false. The lock comes back holding no
            // file, and holds_file reports that.
            if (error.kind == FileReadError::Kind::os && error.error_number == ENOENT && !create) {
                return TranscriptLock(platform::UniqueFd());
            }
            return std::unexpected(SessionError::from(error));
        }
        const int operation = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
        // flock is retried only when a signal interrupted it. Any other failure ends the call.
        while (flock(fd->get(), operation) != 0) {
            if (errno != EINTR) return std::unexpected(SessionError::io(errno));
        }
        // A shared lock is kept without the relink check. An exclusive lock on a file that has
        // since been replaced is released when fd goes out of scope, and the loop opens the path
        // again.
        if (mode == Mode::Shared || still_linked(fd->get(), path)) return TranscriptLock(std::move(*fd));
    }
}

}  // namespace session
