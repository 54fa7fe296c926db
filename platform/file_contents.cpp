#include "platform/file_contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

std::expected<std::string, FileError> read_file_contents(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(FileError{errno});
    std::string text;
    char chunk[65536];
    while (true) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(FileError{errno});
        if (count == 0) return text;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace platform
