// Reads lines from a file descriptor (standard input of the stdio server).
#pragma once

#include <string>
#include <variant>

namespace cli_core {

struct EndOfInput {};
struct ReadError {
    std::string message;
};

// One line without its "\n", the end of input, or a read failure.
using LineOrEnd = std::variant<std::string, EndOfInput, ReadError>;

// Splits the bytes of a descriptor into lines of any length, reading at least 8192
// bytes at a time into a buffer that doubles while a long line arrives; a long line
// leaves with that buffer, uncopied. A last line without "\n" is returned before the
// end of input. The descriptor stays owned by the caller. One thread reads.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    LineOrEnd next();

private:
    static constexpr std::size_t kChunk = 8192;

    // The line that ends at `newline` (a "\n" at or after start_), taken out of buffer_.
    std::string take_line(std::size_t newline);

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins in buffer_
    std::size_t scanned_ = 0;  // buffer_ before this offset holds no "\n" of the next line
    bool ended_ = false;
};

}  // namespace cli_core
