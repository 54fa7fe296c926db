// File operations of the store. Everything the store creates is private to the user:
// directories 0700 and files 0600 (before the umask).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace session {

// Creates `dir` and its missing parents with mode 0700; an existing directory is success.
// Fails with the errno of the step that failed.
[[nodiscard]] std::expected<void, int> create_private_dirs(const std::filesystem::path& dir);

// Replaces `path` through a synced temporary file and a rename (a new file is 0600).
[[nodiscard]] std::expected<void, int> replace_private_file(const std::filesystem::path& path,
                                                            std::string_view contents);

// The whole file, none when it does not exist, or the errno of the failed step.
[[nodiscard]] std::expected<std::optional<std::string>, int> read_file_if_exists(
    const std::filesystem::path& path);

}  // namespace session
