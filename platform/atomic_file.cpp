/*
 * Replaces a file by writing a uniquely named temporary sibling, syncing it, renaming it over the
 * target and syncing the parent directory. The helpers report the errno of the failing step as a
 * FileError, and each removes what it created before returning an error.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/os_error.h"
#include "platform/uuid.h"

namespace platform {
namespace {

std::unexpected<FileError> last_error() { return std::unexpected(FileError{errno}); }

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension(fmt::format("tmp.{}.{}", getpid(), new_uuid_v4()));
    return temp;
}

// The permission bits of an existing target, none when there is no target.
std::optional<mode_t> existing_mode(const std::filesystem::path& target) {
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) return std::nullopt;
    // Keeps the permission, set-id and sticky bits and drops the file-type bits that st_mode also
    // holds.
    return status.st_mode & 07777;
}

std::expected<void, FileError> write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        // write may take only part of the buffer or be interrupted, so the rest is retried until
        // all of it is written.
        const ssize_t written = write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Creates the temporary file and fills it; the descriptor is closed in any case and
// the file removed on failure.
std::expected<void, FileError> write_temporary(const std::filesystem::path& temp,
                                               std::string_view contents,
                                               std::optional<mode_t> mode,
                                               mode_t new_file_mode) {
    // O_EXCL refuses any existing file at the temporary path rather than writing into it.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
    if (fd < 0) return last_error();
    std::expected<void, FileError> result;
    // fchmod applies the target's exact old bits, which the umask would reduce if they were passed
    // to open.
    if (mode && fchmod(fd, *mode) != 0) result = last_error();
    if (result) result = write_all(fd, contents);
    if (result && fsync(fd) != 0) result = last_error();
    // The descriptor is closed even after an error, but a close failure is recorded only when no
    // earlier step failed, so the first errno is kept.
    if (close(fd) != 0 && result) result = last_error();
    if (!result) unlink(temp.c_str());
    return result;
}

std::expected<void, FileError> sync_directory(const std::filesystem::path& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::expected<void, FileError> result;
    if (fsync(fd) != 0) result = last_error();
    close(fd);
    return result;
}

}  // namespace

std::string FileError::message() const { return os_error_text(error_number); }

std::expected<void, FileError> replace_file_atomically(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       mode_t new_file_mode) {
    const std::filesystem::path temp = temporary_path_for(target);
    if (auto written = write_temporary(temp, contents, existing_mode(target), new_file_mode);
        !written) {
        return written;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        // errno is captured before unlink can change it.
        const auto failed = last_error();
        unlink(temp.c_str());
        return failed;
    }
    const std::filesystem::path parent = target.parent_path();
    // A bare file name has an empty parent, which means the current directory.
    return sync_directory(parent.empty() ? "." : parent);
}

}  // namespace platform
