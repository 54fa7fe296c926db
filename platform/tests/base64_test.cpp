/*
 * Tests base64 with the standard alphabet and padding. Encoding pads to whole four-symbol groups,
 * and decoding round-trips every byte value. The decoder that takes a callback must hand over its
 * output in order across its blocks. Non-canonical text is refused with a message that gives the
 * offending symbol's value and offset, or names the length or padding fault.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace platform {
namespace {

TEST(Base64Encode, PadsToWholeGroups) {
    // Each case is checked both ways, so the decoder must accept exactly what the encoder writes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Prefix lengths are 0, 37, 74, 111, 148, 185 and 222, so every remainder of the length modulo
    // 3 occurs more than once.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string part = bytes.substr(0, length);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << length;
    }
}

// Sizes around the decoder's 48 KiB blocks, and a bad symbol past the first block.
TEST(Base64Decode, HandsOverTheBytesInOrderAsItDecodes) {
    // 48 KiB is 49152 bytes, so 49151 and 49153 fall just short of and just past a block edge, and
    // 200000 spans several blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{49151},
                                   std::size_t{49152}, std::size_t{49153}, std::size_t{200000}}) {
        std::string bytes(size, '\0');
        // The pattern repeats every 251 bytes, not every 256, so pieces that were handed over out
        // of order or twice would not match.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        std::string handed;
        const auto decoded = base64_decode(base64_encode(bytes),
                                           [&](std::string_view piece) { handed += piece; });
        ASSERT_TRUE(decoded) << size;
        EXPECT_EQ(*decoded, bytes) << size;
        EXPECT_EQ(handed, bytes) << size;
    }
    // The bad symbol lies past the first block, so it is found after output has already been
    // handed over. The reported offset counts from the start of the whole text, not the block.
    std::string text = base64_encode(std::string(100000, 'x'));
    text[70001] = '*';
    const auto decoded = base64_decode(text, [](std::string_view) {});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "Invalid symbol 42, offset 70001.");
}

TEST(Base64Decode, RejectsNonCanonicalTextWithItsReason) {
    // Whitespace, a data-URL prefix, URL-safe symbols, padding before the end, and a last symbol
    // the encoder would never write are all refused.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
        {"data:image/png;base64,AAAA", "Invalid symbol 58, offset 4."},
        {"ab-_", "Invalid symbol 45, offset 2."},  // the URL-safe alphabet is not accepted
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zm=v", "Invalid symbol 61, offset 2."},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    // A length of 5 leaves one symbol over, which no byte count encodes to, so it is a length
    // fault. Two or three symbols left over are treated as missing padding.
    for (const auto& [text, message] : cases) {
        const auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().message(), message) << text;
    }
}

}  // namespace
}  // namespace platform
