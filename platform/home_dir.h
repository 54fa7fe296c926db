// The user's home directory as the system reports it, and the ".kestrune"
// directory in it that the stores use.
//
// (The tools' own route to ".kestrune", by HOME or USERPROFILE alone and without a
// fallback, is `tools::path::kestrune_user_dir`.)
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// HOME when it is set and not empty, else the home directory of the current user in
// the password database (when that is not empty either); none otherwise.
std::optional<std::filesystem::path> home_dir();

// `home_dir()` joined with ".kestrune", with "/tmp" standing in for a missing home
// directory. Touches no file.
std::filesystem::path home_kestrune_dir();

}  // namespace platform
