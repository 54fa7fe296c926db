// The user's home directory as the system reports it, and the ".kestrune"
// directory in it that the stores use.
//
// There are two lookups on purpose; they differ where a home directory is missing.
// The stores here (sessions, images, configuration, skills, the lock file) must always
// find a place of the user's own, so this one asks the password database after HOME and
// falls back to the user's private temporary directory. The tools' own route,
// `tools::path::kestrune_user_dir` (HOME, else USERPROFILE, none without either), must
// instead be able to say "no home": without one, checkpoints are unavailable and the
// policy's "~" rules match nothing, rather than acting on a guessed directory. Merging
// them would change one of the two.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// HOME when it is set and not empty, else the home directory of the current user in
// the password database (when that is not empty either); none otherwise.
std::optional<std::filesystem::path> home_dir();

// `home_dir()` joined with ".kestrune". Without a home directory, ".kestrune" in
// `user_temp_dir()`, which is made and checked here: a directory that any user can
// create first (such as "/tmp/.kestrune") must not stand in for a home. Fails, with a
// text that says why, when that directory is refused or cannot be made; touches no file
// when there is a home directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> home_kestrune_dir();

}  // namespace platform
