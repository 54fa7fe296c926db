// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testkit {

// Writes `text` to `path` as it is, creating missing parent directories.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The whole file, or an empty text when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace testkit
