#include "tools/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/unicode.h"

namespace tools {
namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    return FileKind::other;
}

// Closes a descriptor on every path out of a read.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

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

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto info = file_info(path);
    if (!info) return std::unexpected(info.error());
    if (info->kind == FileKind::directory) return std::unexpected(platform::os_error_text(EISDIR));
    if (info->kind != FileKind::regular) return std::unexpected(std::string(kNotRegularFile));
    // O_NONBLOCK: should the path have become a FIFO since the check, opening
    // it must not wait for a writer; the check after opening refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    const FdCloser closer{fd};
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(platform::os_error_text(errno));
    if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string(kNotRegularFile));

    // One byte more than the size, so the read that finds the end needs no growth.
    std::string content(static_cast<std::size_t>(opened.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == content.size())
            content.resize(std::max<std::size_t>(content.size() * 2, 4096));
        const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(platform::os_error_text(errno));
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    content.resize(filled);
    if (!platform::is_valid_utf8(content))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return content;
}

}  // namespace tools
