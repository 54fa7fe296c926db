// Making the directories that hold a user's private data.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Creates `dir` and its missing parents, each with mode 0700 (before the umask). An
// existing directory, or a link to one, is success and keeps its mode; so is the empty
// path (the current directory). Fails with the errno of the step that failed, ENOTDIR
// where something other than a directory has the name (a dangling link too).
[[nodiscard]] std::expected<void, int> create_private_directories(
    const std::filesystem::path& dir);

// The current user's private directory in the system temporary directory,
// "<tmp>/kestrune-<uid>" (mode 0700), where per-user data goes that would otherwise lie
// in a directory every user can write. Created when missing; refused when it is a link,
// not a directory, not the user's own or open to others, since another user could have
// made it first. The error is a text naming the directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_temp_dir();

}  // namespace platform
