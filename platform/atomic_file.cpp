#include "platform/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/os_error.h"
#include "platform/uuid.h"
#include "platform/write_all.h"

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
    return status.st_mode & 07777;
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    return parent.empty() ? "." : parent;
}

// Writes `contents` to `fd`, syncs and closes it; the descriptor is closed in any case.
std::expected<void, FileError> fill_and_close(int fd, std::string_view contents) {
    std::expected<void, FileError> result;
    if (auto written = write_all(fd, contents); !written)
        result = std::unexpected(FileError{written.error().error_number});
    if (result && fsync(fd) != 0) result = last_error();
    if (close(fd) != 0 && result) result = last_error();
    return result;
}

// Creates the temporary file and fills it; the file is removed on failure.
std::expected<void, FileError> write_temporary(const std::filesystem::path& temp,
                                               std::string_view contents,
                                               std::optional<mode_t> mode) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0) return last_error();
    if (mode && fchmod(fd, *mode) != 0) {
        const auto failed = last_error();
        close(fd);
        unlink(temp.c_str());
        return failed;
    }
    auto result = fill_and_close(fd, contents);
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

// A new empty file beside `target` with a short name of its own (so that it fits
// wherever the target's name fits), or none when the directory takes no new file.
struct Sibling {
    std::filesystem::path path;
    int fd;
};
std::optional<Sibling> create_sibling(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path path =
            directory_of(target) / (".kestrune-" + new_uuid_v4().substr(0, 8));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return Sibling{path, fd};
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Gives the sibling the owner and mode of `existing`; false when the system does not
// let it (the owner of a file is kept only where it may be given away).
bool take_owner_and_mode(int fd, const struct stat& existing) {
    struct stat created {};
    if (fstat(fd, &created) != 0) return false;
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        return false;
    }
    const mode_t mode = existing.st_mode & 07777;
    if (fchmod(fd, mode) != 0 || fstat(fd, &created) != 0) return false;
    return created.st_uid == existing.st_uid && created.st_gid == existing.st_gid &&
           (created.st_mode & 07777) == mode;
}

// Replaces the file through a sibling and a rename when that keeps what is the user's:
// true when done, false when nothing changed and the file must be written in place.
std::expected<bool, FileError> replace_through_sibling(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       const struct stat* existing) {
    if (existing != nullptr && existing->st_nlink != 1) return false;
    const std::optional<Sibling> sibling = create_sibling(target);
    if (!sibling) return false;
    if (existing != nullptr && !take_owner_and_mode(sibling->fd, *existing)) {
        close(sibling->fd);
        unlink(sibling->path.c_str());
        return false;
    }
    if (auto filled = fill_and_close(sibling->fd, contents); !filled) {
        unlink(sibling->path.c_str());
        return std::unexpected(filled.error());
    }
    if (rename(sibling->path.c_str(), target.c_str()) != 0) {
        unlink(sibling->path.c_str());
        return false;  // a sticky directory, for one
    }
    if (auto synced = sync_directory(directory_of(target)); !synced)
        return std::unexpected(synced.error());
    return true;
}

std::expected<void, FileError> write_in_place(const std::filesystem::path& target,
                                              std::string_view contents) {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    return fill_and_close(fd, contents);
}

}  // namespace

std::string FileError::message() const { return os_error_text(error_number); }

std::expected<void, FileError> replace_file_atomically(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       std::optional<mode_t> mode) {
    const std::filesystem::path temp = temporary_path_for(target);
    if (!mode) mode = existing_mode(target);
    if (auto written = write_temporary(temp, contents, mode); !written) {
        return written;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const auto failed = last_error();
        unlink(temp.c_str());
        return failed;
    }
    return sync_directory(directory_of(target));
}

std::expected<void, FileError> replace_user_file(const std::filesystem::path& target,
                                                 std::string_view contents) {
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return last_error();
    if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(FileError{EINVAL});
    auto replaced = replace_through_sibling(target, contents, exists ? &existing : nullptr);
    if (!replaced) return std::unexpected(replaced.error());
    if (*replaced) return {};
    return write_in_place(target, contents);
}

}  // namespace platform
