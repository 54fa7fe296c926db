// The per-session lock that keeps writers of one transcript apart: an advisory lock
// (flock) on the transcript file itself, so it holds between threads and between
// processes alike. Appends take it exclusively; rewrites take it exclusively for the
// whole read, change and replace; loads take it shared, so they never see half an
// append.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/unique_fd.h"
#include "session/error.h"

namespace session {

class TranscriptLock {
public:
    enum class Mode { Shared, Exclusive };

    // Opens the transcript (read-only for a shared lock, else read-write appending;
    // created 0600 when `create`) without waiting on a special file, and locks it. Only
    // a regular file is taken ("not a regular file"); a writer never follows a link as
    // the last component ("is a symbolic link"), so nothing is written outside the
    // store. An exclusive lock is retried until the locked file is still the one at
    // `path`, since a rewrite may have replaced it while this call waited. When the
    // file does not exist and `create` is false, the lock holds no file.
    [[nodiscard]] static std::expected<TranscriptLock, SessionError> acquire(
        const std::filesystem::path& path, Mode mode, bool create);

    // The locked file's descriptor, or -1 when there is no file.
    int fd() const { return fd_.get(); }
    bool holds_file() const { return fd_.valid(); }

private:
    explicit TranscriptLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    platform::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace session
