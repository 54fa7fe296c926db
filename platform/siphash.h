// SipHash, the keyed 64-bit hash, fed incrementally.
//
// The program uses SipHash-1-3 with both keys zero to name directories and to
// fingerprint settings; those values are stored on disk, so the output must never
// change. Callers render it in lower-case hexadecimal (zero-padded to 16 digits or
// without leading zeros, as each format requires).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Compression rounds per 8-byte block and finalisation rounds.
struct SipRounds {
    int compression;
    int finalization;
};
inline constexpr SipRounds kSip13{1, 3};
inline constexpr SipRounds kSip24{2, 4};

// A running hash over the concatenation of everything written: writing "ab" and
// then "c" gives the same result as writing "abc". Not thread-safe; cheap to copy.
class SipHasher {
public:
    explicit SipHasher(SipRounds rounds = kSip13, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

    void write(std::string_view bytes);
    void write_u8(std::uint8_t byte);
    // The eight little-endian bytes of `value`.
    void write_u64_le(std::uint64_t value);
    // A text as a field: its bytes followed by the byte 0xFF, which no UTF-8 text
    // contains, so that adjacent texts cannot run into each other.
    void write_str(std::string_view text);

    // The hash of all bytes written so far; writing may go on afterwards.
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);

    SipRounds rounds_;
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // the bytes of an unfinished block, little-endian
    std::size_t tail_length_ = 0;
    std::uint64_t total_length_ = 0;
};

// SipHash-1-3 with both keys zero over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace platform
