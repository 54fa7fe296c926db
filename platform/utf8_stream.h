// UTF-8 validation of a byte stream that arrives in pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Validates a stream piece by piece; a character may be split between two pieces.
// Not thread-safe.
class Utf8StreamValidator {
public:
    // Sets `valid_out` to the valid text completed by `piece` (held-back bytes of an
    // earlier piece first). Returns none, or the failure text naming the first invalid
    // sequence and its position in the stream ("invalid utf-8 sequence of N bytes from
    // index I"); `valid_out` then holds the valid text before it.
    std::optional<std::string> push(std::string_view piece, std::string& valid_out);
    // At the end of the stream: a failure when an incomplete character remains.
    std::optional<std::string> finish() const;

private:
    std::string pending_;     // an incomplete character at the end of the last piece
    std::size_t offset_ = 0;  // stream position of pending_'s first byte
};

}  // namespace platform
