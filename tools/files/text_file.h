// Reading whole text files for the file tools, refusing anything that is not a
// regular file (a FIFO or a device would block or never end) and anything larger
// than the caller's cap.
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

// The most the read tool shows an ordinary file from.
inline constexpr std::uint64_t kMaxReadFileBytes = std::uint64_t{8} << 20;

// The most a file read whole by the tools may hold otherwise: a guidance document,
// which the read tool shows whatever its size up to this, and the target of an edit.
inline constexpr std::uint64_t kMaxWholeTextFileBytes = std::uint64_t{16} << 20;

// The whole content of the regular file at `path` as UTF-8 text, at most `max_bytes`
// of it. Errors: the system's text (a directory gives "Is a directory (os error 21)"),
// "not a regular file", "file is larger than N bytes", or "stream did not contain
// valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes);

// The text for a path that exists but is neither a regular file nor a directory.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

}  // namespace tools
