// ASCII-only case folding, for protocol tokens (header names, levels, program
// names) where Unicode case rules must not apply.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` with A-Z lowered; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// Equality after lowering A-Z on both sides.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace platform
