/*
 * Checks SipHasher, a keyed incremental hasher with selectable compression and finalization
 * rounds, against fixed vectors and against itself. Messages are the counting bytes 0 to n-1. The
 * tests show that split writes hash the same as one write, and that write_str adds a 0xFF byte
 * after the text. They also show that write_u64_le feeds a number as eight little-endian bytes,
 * and they use siphash13 as the one-shot reference for a default SipHasher.
 */
#include "platform/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform {
namespace {

// The bytes 0, 1, ..., n - 1: the messages of the published test vectors.
std::string counting_bytes(int n) {
    std::string out;
    // n is at most 64 in these tests, so every byte value fits in char.
    for (int i = 0; i < n; ++i) out += static_cast<char>(i);
    return out;
}

constexpr std::uint64_t kReferenceKey0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kReferenceKey1 = 0x0f0e0d0c0b0a0908ULL;

// One vector holds the round counts, the two key halves, the length of the counting-byte message
// and the expected result.
struct Vector {
    SipRounds rounds;
    std::uint64_t key0, key1;
    int message_length;
    std::uint64_t expected;
};

TEST(SipHasher, MatchesPublishedVectors) {
    const Vector vectors[] = {
        // SipHash-2-4 from the reference paper and its vector table.
        {kSip24, kReferenceKey0, kReferenceKey1, 15, 0xa129ca6149be45e5ULL},
        {kSip24, kReferenceKey0, kReferenceKey1, 0, 0x726fdb47dd0e0e31ULL},
        {kSip24, kReferenceKey0, kReferenceKey1, 8, 0x93f5f5799a932462ULL},
        {kSip24, kReferenceKey0, kReferenceKey1, 63, 0x958a324ceb064572ULL},
        // SipHash-1-3, same key, computed from the reference algorithm.
        {kSip13, kReferenceKey0, kReferenceKey1, 0, 0xabac0158050fc4dcULL},
        {kSip13, kReferenceKey0, kReferenceKey1, 1, 0xc9f49bf37d57ca93ULL},
        {kSip13, kReferenceKey0, kReferenceKey1, 2, 0x82cb9b024dc7d44dULL},
        // SipHash-1-3 with zero keys, the form the program stores.
        {kSip13, 0, 0, 0, 0xd1fba762150c532cULL},
        {kSip13, 0, 0, 8, 0xead411e67ebe2eeaULL},
        {kSip13, 0, 0, 15, 0xf30eb725bb91c9eaULL},
        {kSip13, 0, 0, 64, 0x75e05fd5bbc870c6ULL},
    };
    for (const auto& v : vectors) {
        SipHasher hasher(v.rounds, v.key0, v.key1);
        hasher.write(counting_bytes(v.message_length));
        // The failure text names the round pair and the length, so a mismatch shows which vector
        // broke.
        EXPECT_EQ(hasher.finish(), v.expected)
            << "rounds " << v.rounds.compression << "-" << v.rounds.finalization << ", length "
            << v.message_length;
    }
}

TEST(SipHasher, PiecewiseWritesEqualOneWrite) {
    const std::string message = counting_bytes(64);
    // Splits fall at 0, 5, up to 60. Most cuts land inside an 8-byte block, and the first write is
    // empty.
    for (std::size_t split = 0; split <= message.size(); split += 5) {
        SipHasher hasher;
        hasher.write(std::string_view(message).substr(0, split));
        hasher.write(std::string_view(message).substr(split));
        EXPECT_EQ(hasher.finish(), siphash13(message)) << split;
    }
}

TEST(SipHasher, TextFieldsEndWithFf) {
    EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
    SipHasher empty_field;
    // An empty write_str still hashes the 0xFF marker, so its result differs from hashing nothing.
    empty_field.write_str("");
    EXPECT_EQ(empty_field.finish(), 0x30406ea523c53defULL);
    SipHasher text;
    text.write_str("a");
    EXPECT_EQ(text.finish(), 0x719b50b9a4f0e9f3ULL);
    // Calling finish a second time gives the same value, and the marker hashes like a raw 0xFF
    // byte written after the text.
    EXPECT_EQ(text.finish(), siphash13("a\xFF"));
}

TEST(SipHasher, U64IsLittleEndian) {
    SipHasher number;
    number.write("ab");
    // The value goes in low byte first, so it hashes like the bytes 01 to 08 written after "ab".
    number.write_u64_le(0x0807060504030201ULL);
    EXPECT_EQ(number.finish(), siphash13("ab\x01\x02\x03\x04\x05\x06\x07\x08"));
}

}  // namespace
}  // namespace platform
