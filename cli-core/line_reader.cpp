#include "cli-core/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace cli_core {

LineOrEnd LineReader::next() {
    constexpr std::size_t kChunk = 8192;
    while (true) {
        const std::size_t newline = buffer_.find('\n', std::max(start_, scanned_));
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(start_, newline - start_);
            start_ = newline + 1;
            return line;
        }
        buffer_.erase(0, start_);
        start_ = 0;
        scanned_ = buffer_.size();
        if (ended_) {
            if (buffer_.empty()) return EndOfInput{};
            scanned_ = 0;
            return std::exchange(buffer_, {});
        }
        buffer_.resize(scanned_ + kChunk);
        const ssize_t count = ::read(fd_, buffer_.data() + scanned_, kChunk);
        const int error = errno;
        buffer_.resize(scanned_ + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        if (count < 0 && error == EINTR) continue;
        if (count < 0) return ReadError{platform::os_error_text(error)};
        if (count == 0) ended_ = true;
    }
}

}  // namespace cli_core
