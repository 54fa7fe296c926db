// UTF-8 validation with the position of the first invalid sequence, for response
// bodies that arrive in pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ai {

struct Utf8Check {
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence at valid_up_to; nullopt when the text is valid or
    // ends in an incomplete sequence that more bytes could complete.
    std::optional<std::size_t> error_len;
    bool valid(std::size_t size) const { return valid_up_to == size; }
};

Utf8Check check_utf8(std::string_view text);

// Validates a byte stream that arrives in pieces; a character may be split between
// two pieces.
class Utf8StreamValidator {
public:
    // The valid text completed by `piece` (held-back bytes of an earlier piece first),
    // or the failure text naming the first invalid sequence and its position.
    std::optional<std::string> push(std::string_view piece, std::string& valid_out);
    // At the end of the stream: a failure when an incomplete sequence remains.
    std::optional<std::string> finish() const;

private:
    std::string pending_;     // an incomplete sequence at the end of the last piece
    std::size_t offset_ = 0;  // stream position of pending_'s first byte
};

}  // namespace ai
