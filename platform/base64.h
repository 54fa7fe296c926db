// Standard base64 (the RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Why a text is not canonical padded base64. `message()` gives the texts that
// stored errors and protocol replies carry, e.g. "Invalid symbol 10, offset 4.".
struct Base64Error {
    enum class Kind {
        InvalidSymbol,      // a byte outside the alphabet, or "=" where none may stand
        InvalidLength,      // a final group of a single symbol
        InvalidLastSymbol,  // the last symbol carries bits that encode nothing
        InvalidPadding,     // missing or superfluous "=" at the end
    };

    Kind kind;
    std::size_t offset = 0;  // InvalidSymbol, InvalidLastSymbol: where; InvalidLength: symbol count
    std::uint8_t symbol = 0;  // InvalidSymbol, InvalidLastSymbol: the byte

    std::string message() const;
    bool operator==(const Base64Error&) const = default;
};

// `bytes` in padded standard base64.
std::string base64_encode(std::string_view bytes);

// The bytes of canonical padded standard base64 text. White space, line breaks,
// missing padding and non-zero unused bits are all rejected.
[[nodiscard]] std::expected<std::string, Base64Error> base64_decode(std::string_view text);

// As above, handing the decoded bytes to `consume` piece by piece, in order, each
// while it is still in the cache, so that they can be hashed in the same pass. On an
// error, some pieces may already have been handed over.
[[nodiscard]] std::expected<std::string, Base64Error> base64_decode(
    std::string_view text, const std::function<void(std::string_view)>& consume);

}  // namespace platform
