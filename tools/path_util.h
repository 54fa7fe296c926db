// How tools turn a path argument into a path, and where the user's own
// ".kestrune" directory is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tools::path {

// An absolute `path` unchanged, otherwise `base` joined with it. Nothing is
// normalised, "~" is not expanded and links are not followed.
std::filesystem::path resolve_path(const std::filesystem::path& path,
                                   const std::filesystem::path& base);

// The text after the last dot of `path`'s final component; empty when there is
// none, when the only dot starts the name, or when it is not valid UTF-8.
std::string extension_text(const std::filesystem::path& path);

// The size of the regular file at `path` (links followed); otherwise "Error: file not
// found: <path> (<system error>)" or "Error: not a file: <path>".
std::expected<std::uint64_t, std::string> regular_file_size(const std::filesystem::path& path);

// The value of HOME, else of USERPROFILE (an empty value counts as set); none when
// neither is set. Not platform::home_dir, on purpose: that one falls back to the
// password database and the user's private temporary directory for the stores, while
// the tools must see "no home"
// (no checkpoints, "~" rules that match nothing) rather than a guessed directory.
std::optional<std::string> home_directory();

// The home directory joined with ".kestrune" and then `sub` (an absolute `sub`
// replaces what precedes it). None without a home directory.
std::optional<std::filesystem::path> kestrune_user_dir(const std::filesystem::path& sub);

}  // namespace tools::path
