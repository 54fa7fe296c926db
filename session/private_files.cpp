#include "session/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"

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

std::expected<std::optional<std::string>, platform::FileReadError> read_file_if_exists(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto contents = platform::read_regular_file(path, max_bytes);
    if (contents) return std::optional<std::string>(std::move(*contents));
    const platform::FileReadError& error = contents.error();
    if (error.kind == platform::FileReadError::Kind::os &&
        (error.error_number == ENOENT || error.error_number == ENOTDIR)) {
        return std::optional<std::string>();
    }
    return std::unexpected(error);
}

}  // namespace session
