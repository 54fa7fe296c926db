// ASCII-only case folding and digits, for protocol tokens (header names, levels,
// program names, escapes) where Unicode rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with A-Z lowered; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Equality after lowering A-Z on both sides.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace platform
