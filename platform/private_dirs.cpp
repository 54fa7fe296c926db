#include "platform/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {
namespace {

// Success when `dir` is a directory (links followed), else ENOTDIR or the errno of stat.
std::expected<void, int> existing_directory(const std::filesystem::path& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) return std::unexpected(errno);
    if (!S_ISDIR(status.st_mode)) return std::unexpected(ENOTDIR);
    return {};
}

}  // namespace

std::expected<void, int> create_private_directories(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (auto existing = existing_directory(dir); existing || existing.error() == ENOTDIR) {
        return existing;
    }
    const std::filesystem::path parent = dir.parent_path();
    if (parent != dir) {
        if (auto made = create_private_directories(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return std::unexpected(errno);
    // Made by another process in the meantime, or a name that leads nowhere (a dangling
    // link): only a directory will do.
    if (!existing_directory(dir)) return std::unexpected(ENOTDIR);
    return {};
}

}  // namespace platform
