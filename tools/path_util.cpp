#include "tools/path_util.h"

#include <cstdlib>

namespace tools::path {

std::filesystem::path resolve_path(const std::filesystem::path& path,
                                   const std::filesystem::path& base) {
    if (path.is_absolute()) return path;
    return base / path;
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
