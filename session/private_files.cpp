#include "session/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace session {

std::expected<void, int> create_private_dirs(const std::filesystem::path& dir) {
    struct stat status {};
    if (dir.empty() || stat(dir.c_str(), &status) == 0) {
        if (dir.empty() || S_ISDIR(status.st_mode)) return {};
        return std::unexpected(ENOTDIR);
    }
    const std::filesystem::path parent = dir.parent_path();
    if (parent != dir) {
        if (auto made = create_private_dirs(parent); !made) return made;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    return {};
}

std::expected<void, int> replace_private_file(const std::filesystem::path& path,
                                              std::string_view contents) {
    auto replaced = platform::replace_file_atomically(path, contents, 0600);
    if (!replaced) return std::unexpected(replaced.error().error_number);
    return {};
}

std::expected<std::optional<std::string>, int> read_file_if_exists(
    const std::filesystem::path& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return std::unexpected(errno);
    }
    std::string contents;
    struct stat status {};
    if (fstat(fd.get(), &status) == 0 && status.st_size > 0) {
        contents.reserve(static_cast<std::size_t>(status.st_size));
    }
    char chunk[65536];
    while (true) {
        const ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    return std::optional<std::string>(std::move(contents));
}

}  // namespace session
