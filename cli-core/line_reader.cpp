#include "cli-core/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/huge_pages.h"
#include "platform/os_error.h"

namespace cli_core {

LineOrEnd LineReader::next() {
    while (true) {
        const std::size_t newline = buffer_.find('\n', std::max(start_, scanned_));
        if (newline != std::string::npos) return take_line(newline);
        buffer_.erase(0, start_);
        start_ = 0;
        scanned_ = buffer_.size();
        if (ended_) {
            if (buffer_.empty()) return EndOfInput{};
            scanned_ = 0;
            return std::exchange(buffer_, {});
        }
        // Reads fill the buffer's room; when less than a chunk is left it doubles, so a
        // long line is copied a constant number of times on average while it grows.
        if (buffer_.capacity() - scanned_ < kChunk)
            platform::reserve_with_huge_pages(buffer_, scanned_ + std::max(kChunk, scanned_));
        const std::size_t room = buffer_.capacity() - scanned_;
        ssize_t count = 0;
        int error = 0;
        buffer_.resize_and_overwrite(scanned_ + room, [&](char* data, std::size_t) {
            count = ::read(fd_, data + scanned_, room);
            error = errno;
            return scanned_ + static_cast<std::size_t>(std::max<ssize_t>(count, 0));
        });
        if (count < 0 && error == EINTR) continue;
        if (count < 0) return ReadError{platform::os_error_text(error)};
        if (count == 0) ended_ = true;
    }
}

std::string LineReader::take_line(std::size_t newline) {
    if (start_ > 0 || newline < kChunk) {
        std::string line = buffer_.substr(start_, newline - start_);
        start_ = newline + 1;
        return line;
    }
    // A long line leaves with the buffer itself; only the bytes after it are copied.
    std::string rest = buffer_.substr(newline + 1);
    std::string line = std::exchange(buffer_, std::move(rest));
    line.resize(newline);
    start_ = 0;
    scanned_ = 0;
    return line;
}

}  // namespace cli_core
