// Reading a whole file into memory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace platform {

// The bytes of the file at `path` (links followed), or the errno of the failed open or
// read (EISDIR for a directory).
[[nodiscard]] std::expected<std::string, FileError> read_file_contents(
    const std::filesystem::path& path);

}  // namespace platform
