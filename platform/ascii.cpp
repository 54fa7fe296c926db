/*
 * Lowers ASCII letters byte by byte, for case-insensitive handling of tokens.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace platform {

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // std::ranges::equal also compares lengths, so strings of different lengths are never equal.
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace platform
