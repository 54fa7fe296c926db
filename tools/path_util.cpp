/*
 * Small path helpers for tools. They join a path argument to a base, take an extension, size a
 * regular file through stat, and locate the home directory from environment variables.
 */
#include "tools/path_util.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"
#include "platform/unicode.h"

namespace tools::path {

std::filesystem::path resolve_path(const std::filesystem::path& path,
                                   const std::filesystem::path& base) {
    if (path.is_absolute()) return path;
    return base / path;
}

std::string extension_text(const std::filesystem::path& path) {
    // extension() keeps the leading dot, which is dropped here. For example, a.tar.gz gives gz,
    // and .bashrc gives nothing because its only dot starts the name.
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::is_valid_utf8(extension) ? extension : std::string();
}

std::expected<std::uint64_t, std::string> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(fmt::format("Error: file not found: {} ({})", path.string(),
                                           platform::os_error_text(errno)));
    // stat follows links, so a link to a regular file passes and reports the target's size.
    if (!S_ISREG(info.st_mode)) return std::unexpected("Error: not a file: " + path.string());
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> home_directory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) home = std::getenv("USERPROFILE");
    if (home == nullptr) return std::nullopt;
    return home;
}

std::optional<std::filesystem::path> kestrune_user_dir(const std::filesystem::path& sub) {
    const auto home = home_directory();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".kestrune" / sub;
}

}  // namespace tools::path
