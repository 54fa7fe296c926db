// The bytes a JSON string holds as they stand: printable ASCII other than '"' and '\\'.
// Reader and writer skip long runs of them eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

constexpr bool is_json_plain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// The length of the run of plain bytes that `text` starts with.
inline std::size_t json_plain_run(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto has_zero_byte = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    std::size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, sizeof word);
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        if ((below_space | (word & highs) | has_zero_byte(word ^ (ones * '"')) |
             has_zero_byte(word ^ (ones * '\\'))) != 0) {
            break;
        }
    }
    while (pos < text.size() && is_json_plain(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

}  // namespace platform
