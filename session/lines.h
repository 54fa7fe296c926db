// Reading transcript bytes through a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_contents.h"

namespace session {

// The largest transcript that is read; a larger one (such as a sparse file) is refused
// before its lines are read.
inline constexpr std::uint64_t kMaxTranscriptBytes = std::uint64_t{1} << 30;

// Fails with `too_large` when the file open on `fd` is larger than kMaxTranscriptBytes.
[[nodiscard]] std::expected<void, platform::FileReadError> check_transcript_size(int fd);

// Whether the file open on `fd` is empty or ends with a line feed, so that a new line
// starts clean after a torn tail. Fails with an errno.
[[nodiscard]] std::expected<bool, int> ends_with_line_feed(int fd);

// Reads `fd` to its end in chunks of `chunk_size` bytes and calls `on_line(line)` for
// every line without its line feed, the last one also when no line feed ends it.
// Fails with the errno of a failed read.
template <class OnLine>
[[nodiscard]] std::expected<void, int> for_each_line(int fd, OnLine&& on_line,
                                                     std::size_t chunk_size = 1 << 16) {
    std::string pending;  // the start of a line that continues in the next chunk
    const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
    while (true) {
        const ssize_t got = read(fd, chunk.get(), chunk_size);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        std::string_view data(chunk.get(), static_cast<std::size_t>(got));
        for (std::size_t line_feed = data.find('\n'); line_feed != std::string_view::npos;
             line_feed = data.find('\n')) {
            if (pending.empty()) {
                on_line(data.substr(0, line_feed));
            } else {
                pending.append(data.substr(0, line_feed));
                on_line(std::string_view(pending));
                pending.clear();
            }
            data.remove_prefix(line_feed + 1);
        }
        pending.append(data);
    }
    if (!pending.empty()) on_line(std::string_view(pending));
    return {};
}

}  // namespace session
