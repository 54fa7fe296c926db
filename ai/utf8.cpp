/*
 * Checks UTF-8 by stepping over ASCII runs and measuring each multibyte sequence against the
 * well-formed byte ranges, reporting where the valid prefix ends and how long the bad sequence is.
 * A truncated tail that more bytes could still complete is reported without an error length.
 * Utf8StreamValidator relies on that: push checks the held-back bytes plus the new piece, hands
 * out the valid prefix, keeps the tail in pending_ and advances offset_, so failure positions
 * count from the stream start, and finish reports a tail left at the end.
 */
#include "ai/utf8.h"

#include <fmt/format.h>

namespace ai {

namespace {

// Length of the valid sequence starting at `i`, 0 when invalid (error_len in `bad`),
// or npos when the text ends inside a sequence that could still be valid.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t need;
    // Only the second byte gets a narrower range: after E0 it must be A0 to BF, after ED 80 to 9F,
    // after F0 90 to BF, and after F4 80 to 8F; later bytes are 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Lead bytes C0, C1, F5 to FF and stray continuation bytes are each a one-byte error.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        // Text ending inside a sequence gives npos, not an error: E2 82 at the end is reported as
        // valid up to the E2.
        if (i + k >= s.size()) return std::string_view::npos;
        unsigned char next = b(i + k);
        bool ok = k == 1 ? (next >= lo && next <= hi) : (next >= 0x80 && next <= 0xBF);
        if (!ok) {
            // The error length counts the bytes before the offending one, so E2 followed by 41 is
            // a one-byte error.
            bad = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

Utf8Check check_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Fast path over ASCII.
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (i == text.size()) break;
        std::size_t bad = 0;
        std::size_t len = sequence_length(text, i, bad);
        if (len == std::string_view::npos) return {i, std::nullopt};
        if (len == 0) return {i, bad};
        i += len;
    }
    return {text.size(), std::nullopt};
}

std::optional<std::string> Utf8StreamValidator::push(std::string_view piece,
                                                     std::string& valid_out) {
    std::string joined;
    std::string_view text = piece;
    if (!pending_.empty()) {
        joined = pending_ + std::string(piece);
        text = joined;
    }
    Utf8Check check = check_utf8(text);
    if (check.error_len) {
        valid_out.assign(text.substr(0, check.valid_up_to));
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *check.error_len,
                           offset_ + check.valid_up_to);
    }
    valid_out.assign(text.substr(0, check.valid_up_to));
    std::string rest(text.substr(check.valid_up_to));
    // offset_ advances only by the bytes handed out, so it stays the stream position of pending_'s
    // first byte.
    offset_ += check.valid_up_to;
    pending_ = std::move(rest);
    return std::nullopt;
}

std::optional<std::string> Utf8StreamValidator::finish() const {
    if (pending_.empty()) return std::nullopt;
    return fmt::format("incomplete utf-8 byte sequence from index {}", offset_);
}

}  // namespace ai
