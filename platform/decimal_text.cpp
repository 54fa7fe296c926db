/*
 * Formats doubles in fixed notation with the shortest round-trip digits.
 */
#include "platform/decimal_text.h"

#include <array>
#include <charconv>

namespace platform {

std::string plain_decimal(double value) {
    // In fixed notation, -5e-324 takes 327 characters, so 400 is enough.
    std::array<char, 400> buffer;
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed)
            .ptr;
    return std::string(buffer.data(), end);
}

}  // namespace platform
