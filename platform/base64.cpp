/*
 * Encodes and decodes standard padded base64 with strict checking. Decoding splits the input into
 * a body of complete groups and a last group. The body is decoded four symbols at a time straight
 * into a pre-sized string. decode_last_group then checks the last group's padding, length and
 * leftover bits before appending its bytes. Errors carry the offending offset and byte. An
 * optional consumer receives the decoded bytes block by block as they are produced, with the last
 * group's bytes coming last.
 */
#include "platform/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/huge_pages.h"

namespace platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Only the 64 alphabet bytes get values 0 to 63. The pad byte stays invalid here and is
    // handled by the last-group decoder.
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
        // A symbol that follows padding is reported at the first pad byte.
        if (padding > 0) return std::unexpected(invalid_symbol(text, first_padding));
        const std::uint8_t value = kDecodeTable[byte];
        if (value == kInvalid) return std::unexpected(invalid_symbol(text, i));
        // Symbols fill `bits` from the top, six bits each, the first taking bits 31 to 26. For
        // "QQ==" (Q is 16), bits = 0x41000000: two symbols give one byte, the bits after it are
        // zero, and the output is 0x41.
        bits |= std::uint32_t{value} << (26 - 6 * symbols);
        ++symbols;
    }
    // Fewer than two symbols cannot make a byte. Empty input passes this check and decodes to
    // nothing.
    if (!text.empty() && symbols < 2) {
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, start + symbols});
    }
    // Symbols plus padding must fill a group of four, so unpadded input such as "QQ" fails here.
    if ((symbols + padding) % 4 != 0) {
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidPadding});
    }
    const std::size_t byte_count = symbols * 6 / 8;
    // Bits below the last whole byte must be zero, so each byte string has only one accepted
    // encoding: "QR==" is refused at its R.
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

// Decodes the complete, unpadded groups of `text` into `bytes`, handing each block of
// them to `consume` (if any) while it is still in the cache; the count of bytes
// written. At the first symbol outside the alphabet, sets `error` and stops.
std::size_t decode_groups(std::string_view text, char* bytes,
                          const std::function<void(std::string_view)>& consume,
                          std::optional<Base64Error>& error) {
    // Each block covers 64 KiB of text.
    constexpr std::size_t kBlockGroups = 16 * 1024;  // 48 KiB of bytes
    std::size_t written = 0;
    for (std::size_t block = 0; block < text.size(); block += 4 * kBlockGroups) {
        const std::size_t block_end = std::min(text.size(), block + 4 * kBlockGroups);
        const std::size_t block_start_byte = written;
        for (std::size_t start = block; start < block_end; start += 4) {
            const std::uint32_t a = kDecodeTable[byte_at(text, start)];
            const std::uint32_t b = kDecodeTable[byte_at(text, start + 1)];
            const std::uint32_t c = kDecodeTable[byte_at(text, start + 2)];
            const std::uint32_t d = kDecodeTable[byte_at(text, start + 3)];
            // The combined test keeps the fast path to a single branch per group. Only on failure
            // are the four symbols checked one by one, and that scan always stops within the group
            // because one of them is invalid.
            if (((a | b | c | d) & 0xC0) != 0) {  // only kInvalid has these bits
                for (std::size_t i = start;; ++i) {
                    if (kDecodeTable[byte_at(text, i)] == kInvalid) {
                        error = invalid_symbol(text, i);
                        return written;
                    }
                }
            }
            const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
            bytes[written] = static_cast<char>(group >> 16);
            bytes[written + 1] = static_cast<char>(group >> 8);
            bytes[written + 2] = static_cast<char>(group);
            written += 3;
        }
        // The consumer is called after each complete block; a block cut short by an error is not
        // passed on.
        if (consume) consume(std::string_view(bytes + block_start_byte, written - block_start_byte));
    }
    return written;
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
    // Reached only by a kind value outside the four listed.
    return "Invalid padding";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Every started group of three bytes takes four symbols, so 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{byte_at(bytes, i)} << 16) |
                                    (std::uint32_t{byte_at(bytes, i + 1)} << 8) |
                                    byte_at(bytes, i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
    // For example, "A" becomes "QQ==".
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
    return base64_decode(text, nullptr);
}

std::expected<std::string, Base64Error> base64_decode(
    std::string_view text, const std::function<void(std::string_view)>& consume) {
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
    // With no remainder, the last full group may hold padding, so it is left to decode_last_group:
    // 8 symbols give a body of 4. With a remainder, the partial tail is the last group, so 6
    // symbols also give a body of 4.
    if (remainder == 0 && body >= 4) body -= 4;

    std::string out;
    std::optional<Base64Error> error;
    // Room for the last group too, so that appending it does not copy the rest.
    out.resize_and_overwrite(body / 4 * 3 + 3, [&](char* bytes, std::size_t size) {
        prefer_huge_pages(bytes, size);
        // resize_and_overwrite keeps only the bytes that decode_groups reports as written, leaving
        // spare capacity for up to 3 more.
        return decode_groups(text.substr(0, body), bytes, consume, error);
    });
    // An error in the body is returned before the last group is looked at.
    if (error) return std::unexpected(*error);
    const std::size_t tail = out.size();
    if (auto last = decode_last_group(text, body, out); !last) return std::unexpected(last.error());
    // The consumer gets the last group's bytes only when that group produced any.
    if (consume && out.size() > tail) consume(std::string_view(out).substr(tail));
    return out;
}

}  // namespace platform
