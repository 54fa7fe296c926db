// How tools turn a path argument into a path, and where the user's own
// ".kestrune" directory is.
#pragma once

#include <filesystem>
#include <optional>

namespace tools::path {

// An absolute `path` unchanged, otherwise `base` joined with it. Nothing is
// normalised, "~" is not expanded and links are not followed.
std::filesystem::path resolve_path(const std::filesystem::path& path,
                                   const std::filesystem::path& base);

// The home directory (HOME, else USERPROFILE; an empty value counts as set) joined
// with ".kestrune" and then `sub` (an absolute `sub` replaces what precedes it).
// None when neither variable is set.
std::optional<std::filesystem::path> kestrune_user_dir(const std::filesystem::path& sub);

}  // namespace tools::path
