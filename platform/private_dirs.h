// Making the directories that hold a user's private data.
#pragma once

#include <expected>
#include <filesystem>

namespace platform {

// Creates `dir` and its missing parents, each with mode 0700 (before the umask). An
// existing directory, or a link to one, is success and keeps its mode; so is the empty
// path (the current directory). Fails with the errno of the step that failed, ENOTDIR
// where something other than a directory has the name (a dangling link too).
[[nodiscard]] std::expected<void, int> create_private_directories(
    const std::filesystem::path& dir);

}  // namespace platform
