// Reading whole text files for the file tools, refusing anything that is not a
// regular file (a FIFO or a device would block or never end).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tools {

enum class FileKind { regular, directory, other };

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
};

// Whether `path` holds a NUL byte. The system ends a name at the first one, so
// such a path would reach another file: it names none ("Invalid argument").
bool holds_nul(const std::filesystem::path& path);

// The metadata of `path`, following symbolic links; the error is the system's
// text ("No such file or directory (os error 2)").
std::expected<FileInfo, std::string> file_info(const std::filesystem::path& path);

// The whole content of the regular file at `path` as UTF-8 text. Errors: the
// system's text (a directory gives "Is a directory (os error 21)"), "not a
// regular file", or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The text for a path that exists but is neither a regular file nor a directory.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

}  // namespace tools
