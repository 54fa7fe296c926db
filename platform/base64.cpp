#include "platform/base64.h"

#include <fmt/format.h>

#include <array>

namespace platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

std::uint8_t byte_at(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

Base64Error invalid_symbol(std::string_view text, std::size_t index) {
    return {Base64Error::Kind::InvalidSymbol, index, byte_at(text, index)};
}

// Decodes the final group (one to four symbols, possibly padded) starting at
// `start` and appends its bytes to `out`.
std::expected<void, Base64Error> decode_last_group(std::string_view text, std::size_t start,
                                                   std::string& out) {
    std::uint32_t bits = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const std::uint8_t byte = byte_at(text, i);
        if (byte == kPad) {
            // "=" may only follow at least two symbols of the group.
            if (i - start < 2) return std::unexpected(invalid_symbol(text, i));
            if (padding++ == 0) first_padding = i;
            continue;
        }
        if (padding > 0) return std::unexpected(invalid_symbol(text, first_padding));
        const std::uint8_t value = kDecodeTable[byte];
        if (value == kInvalid) return std::unexpected(invalid_symbol(text, i));
        bits |= std::uint32_t{value} << (26 - 6 * symbols);
        ++symbols;
    }
    if (!text.empty() && symbols < 2) {
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, start + symbols});
    }
    if ((symbols + padding) % 4 != 0) {
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidPadding});
    }
    const std::size_t byte_count = symbols * 6 / 8;
    const std::uint32_t unused_bits = byte_count == 0 ? bits : bits << (8 * byte_count);
    if (unused_bits != 0) {
        const std::size_t last = start + symbols - 1;
        return std::unexpected(
            Base64Error{Base64Error::Kind::InvalidLastSymbol, last, byte_at(text, last)});
    }
    for (std::size_t i = 0; i < byte_count; ++i) {
        out += static_cast<char>(bits >> (24 - 8 * i));
    }
    return {};
}

}  // namespace

std::string Base64Error::message() const {
    switch (kind) {
        case Kind::InvalidSymbol:
            return fmt::format("Invalid symbol {}, offset {}.", symbol, offset);
        case Kind::InvalidLength:
            return fmt::format("Invalid input length: {}", offset);
        case Kind::InvalidLastSymbol:
            return fmt::format("Invalid last symbol {}, offset {}.", symbol, offset);
        case Kind::InvalidPadding:
            return "Invalid padding";
    }
    return "Invalid padding";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{byte_at(bytes, i)} << 16) |
                                    (std::uint32_t{byte_at(bytes, i + 1)} << 8) |
                                    byte_at(bytes, i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{byte_at(bytes, i)} << 16;
        if (rest == 2) group |= std::uint32_t{byte_at(bytes, i + 1)} << 8;
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : kPad;
        out += kPad;
    }
    return out;
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
    const std::size_t remainder = text.size() % 4;
    // A stray final byte such as a line feed is reported as the bad symbol it is,
    // before anything else.
    if (remainder == 1) {
        const std::size_t last = text.size() - 1;
        if (byte_at(text, last) != kPad && kDecodeTable[byte_at(text, last)] == kInvalid) {
            return std::unexpected(invalid_symbol(text, last));
        }
    }
    // Every complete group but the last cannot hold padding.
    std::size_t body = text.size() - remainder;
    if (remainder == 0 && body >= 4) body -= 4;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t start = 0; start < body; start += 4) {
        std::uint32_t group = 0;
        for (std::size_t i = start; i < start + 4; ++i) {
            const std::uint8_t value = kDecodeTable[byte_at(text, i)];
            if (value == kInvalid) return std::unexpected(invalid_symbol(text, i));
            group = (group << 6) | value;
        }
        out += static_cast<char>(group >> 16);
        out += static_cast<char>(group >> 8);
        out += static_cast<char>(group);
    }
    if (auto last = decode_last_group(text, body, out); !last) return std::unexpected(last.error());
    return out;
}

}  // namespace platform
