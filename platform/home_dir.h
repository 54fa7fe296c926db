// The user's home directory as the system reports it, and the ".kestrune"
// directory in it that the stores use.
//
// There are two lookups on purpose; they differ where a home directory is missing.
// The stores here (sessions, images, configuration, skills, the lock file) must always
// find a place, so this one asks the password database after HOME and falls back to
// "/tmp". The tools' own route, `tools::path::kestrune_user_dir` (HOME, else
// USERPROFILE, none without either), must instead be able to say "no home": without
// one, checkpoints are unavailable and the policy's "~" rules match nothing, rather
// than acting on a guessed directory. Merging them would change one of the two.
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
