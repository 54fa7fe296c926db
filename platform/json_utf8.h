// UTF-8 sequence checks shared by the JSON reader and writer.
#pragma once

#include <cstddef>

namespace platform::json_utf8 {

// The outcome of looking at the bytes that start at a byte of 0x80 or more.
struct Sequence {
    bool valid;
    // Length of the well-formed sequence, or of the maximal ill-formed part that stands
    // for one replacement character (always at least 1).
    std::size_t length;
};

// Checks the multi-byte sequence at `p` (which must be before `end`) by the Unicode
// rules: no overlong forms, no surrogates, nothing above U+10FFFF.
inline Sequence check_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    std::size_t needed;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {false, 1};
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        if (p + length >= end) return {false, length};
        const unsigned char byte = p[length];
        const bool first = i == 0;
        if (byte < (first ? low : 0x80) || byte > (first ? high : 0xBF)) return {false, length};
        ++length;
    }
    return {true, length};
}

}  // namespace platform::json_utf8
