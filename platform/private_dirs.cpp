#include "platform/private_dirs.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.h"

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

std::expected<std::filesystem::path, std::string> user_temp_dir() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    const std::filesystem::path dir = base / fmt::format("kestrune-{}", ::geteuid());
    // Whatever stands there instead of a directory is refused below.
    if (auto made = create_private_directories(dir); !made && made.error() != ENOTDIR) {
        return std::unexpected(
            fmt::format("failed to create {}: {}", dir.string(), os_error_text(made.error())));
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(
            fmt::format("failed to read {}: {}", dir.string(), os_error_text(errno)));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(
            fmt::format("refusing {}: not a private directory of the current user", dir.string()));
    }
    return dir;
}

}  // namespace platform
