/*
 * Tests SHA-256 against known digests and incremental updates, one of them empty. Checks that
 * version 4 UUIDs in the hyphenated and simple forms have the right length, version digit, variant
 * digit and lower-case hexadecimal. Also checks that successive ids differ.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sha256.h"
#include "platform/uuid.h"

namespace platform {
namespace {

TEST(Sha256Hex, MatchesKnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    // The pieces "a", "" and "bc" must hash as "abc", so an empty update changes nothing.
    for (std::string_view piece : {"a", "", "bc"}) pieces.update(piece);
    EXPECT_EQ(pieces.hex_digest(), sha256_hex("abc"));
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Checks the version nibble, the variant and that every other character is a
// lower-case hexadecimal digit; `hyphens` are the positions of "-".
void expect_uuid_v4_form(const std::string& id, std::size_t length, std::set<std::size_t> hyphens,
                         std::size_t version_at, std::size_t variant_at) {
    ASSERT_EQ(id.size(), length) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (hyphens.contains(i)) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(is_lower_hex(id[i])) << id;
        }
    }
    EXPECT_EQ(id[version_at], '4') << id;
    // The variant sets the top two bits to 10, so the digit must be 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[variant_at]), std::string_view::npos) << id;
}

TEST(Uuid, HyphenatedVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        // Hyphens follow groups of 8, 4, 4 and 4 digits, which puts the version digit at 14 and
        // the variant digit at 19.
        expect_uuid_v4_form(id, 36, {8, 13, 18, 23}, 14, 19);
        seen.insert(id);
    }
    // 100 distinct ids show that calls do not repeat one.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, SimpleFormHasNoHyphens) {
    const std::string id = new_uuid_v4_simple();
    // Without hyphens, the version and variant digits move to positions 12 and 16.
    expect_uuid_v4_form(id, 32, {}, 12, 16);
    EXPECT_NE(id, new_uuid_v4_simple());
}

}  // namespace
}  // namespace platform
