/*
 * Validates a UTF-8 stream piece by piece. Each push puts the bytes held back from the previous
 * piece in front, hands out the longest valid prefix, and keeps an incomplete trailing character
 * in pending_. offset_ tracks the stream position of those held bytes for error messages, and
 * finish reports a character still incomplete at the end.
 */
#include "platform/utf8_stream.h"

#include <fmt/format.h>

#include "platform/unicode.h"

namespace platform {

std::optional<std::string> Utf8StreamValidator::push(std::string_view piece,
                                                     std::string& valid_out) {
    std::string joined;
    std::string_view text = piece;
    if (!pending_.empty()) {
        joined = pending_ + std::string(piece);
        text = joined;
    }
    const Utf8Prefix prefix = valid_utf8_prefix(text);
    valid_out.assign(text.substr(0, prefix.valid_up_to));
    if (prefix.error_length) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *prefix.error_length,
                           offset_ + prefix.valid_up_to);
    }
    offset_ += prefix.valid_up_to;
    pending_ = std::string(text.substr(prefix.valid_up_to));
    return std::nullopt;
}

std::optional<std::string> Utf8StreamValidator::finish() const {
    if (pending_.empty()) return std::nullopt;
    return fmt::format("incomplete utf-8 byte sequence from index {}", offset_);
}

}  // namespace platform
