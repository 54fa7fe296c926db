/*
 * Provides stat-based metadata and whole-file text reads for the file tools. A path holding a NUL
 * byte fails with the EINVAL text before any system call is made, and a failed read or content
 * that is not valid UTF-8 comes back as error text.
 */
#include "tools/files/text_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/file_contents.h"
#include "platform/os_error.h"
#include "platform/unicode.h"

namespace tools {
namespace {

// stat follows symbolic links, so a link to a regular file counts as regular here.
FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    return FileKind::other;
}

}  // namespace

bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

std::expected<FileInfo, std::string> file_info(const std::filesystem::path& path) {
    if (holds_nul(path)) return std::unexpected(platform::os_error_text(EINVAL));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
    return FileInfo{kind_of(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes) {
    if (holds_nul(path)) return std::unexpected(platform::os_error_text(EINVAL));
    // UTF-8 is checked only on the whole content after it is read, so a binary file within the cap
    // still fails, with the fixed UTF-8 message.
    auto content = platform::read_regular_file(path, max_bytes);
    if (!content) return std::unexpected(content.error().message());
    if (!platform::is_valid_utf8(*content))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*content);
}

}  // namespace tools
