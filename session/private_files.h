// File operations of the store. Everything the store creates is private to the user:
// directories 0700 and files 0600 (before the umask).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_contents.h"

namespace session {

// Replaces `path` through a synced temporary file and a rename (a new file is 0600).
[[nodiscard]] std::expected<void, int> replace_private_file(const std::filesystem::path& path,
                                                            std::string_view contents);

// The largest side file (compaction file, prompt-history side file) that is read.
inline constexpr std::uint64_t kMaxSideFileBytes = std::uint64_t{64} << 20;

// The whole regular file, at most `max_bytes` of it, read without waiting on a special
// file; none when it does not exist (or a directory above it is not one).
[[nodiscard]] std::expected<std::optional<std::string>, platform::FileReadError> read_file_if_exists(
    const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace session
