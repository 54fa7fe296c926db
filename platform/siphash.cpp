/*
 * Computes a keyed SipHash-style 64-bit hash whose compression and finalization round counts come
 * from SipRounds. Written bytes are packed little-endian into an 8-byte word, and each full word
 * is compressed into the four state words. `finish` pads the partial word with the length and runs
 * the final rounds on a copy, leaving the hasher unchanged.
 */
#include "platform/siphash.h"

#include <bit>

namespace platform {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    // clang-format off
    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    // clang-format on

    void rounds(int count) {
        for (int i = 0; i < count; ++i) round();
    }
};

}  // namespace

SipHasher::SipHasher(SipRounds rounds, std::uint64_t key0, std::uint64_t key1)
    : rounds_(rounds),
      v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher::compress(std::uint64_t block) {
    // The block is mixed into v3 before the rounds and into v0 after them.
    SipState s{v0_, v1_, v2_, v3_ ^ block};
    s.rounds(rounds_.compression);
    v0_ = s.v0 ^ block;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher::write_u8(std::uint8_t byte) {
    // Bytes fill the word from its low end. For example, writing 0x01 then 0x02 gives a tail of
    // 0x0201.
    tail_ |= std::uint64_t{byte} << (8 * tail_length_);
    ++total_length_;
    if (++tail_length_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_length_ = 0;
    }
}

void SipHasher::write(std::string_view bytes) {
    for (char ch : bytes) write_u8(static_cast<std::uint8_t>(ch));
}

void SipHasher::write_u64_le(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHasher::write_str(std::string_view text) {
    write(text);
    // The 0xFF byte marks where each text ends. As a result, writing "ab" then "c" feeds different
    // bytes than writing "a" then "bc".
    write_u8(0xFF);
}

std::uint64_t SipHasher::finish() const {
    // Only the low 8 bits of the length survive the shift. For example, "abc" gives last =
    // 0x0300000000636261.
    const std::uint64_t last = tail_ | (total_length_ << 56);
    SipState s{v0_, v1_, v2_, v3_ ^ last};
    s.rounds(rounds_.compression);
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.rounds(rounds_.finalization);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
    // This uses the default-constructed hasher's rounds and keys.
    SipHasher hasher;
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace platform
