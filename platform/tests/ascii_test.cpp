#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("Content-TYPE 9"), "content-type 9");
    // Non-ASCII bytes pass through untouched, so "İ" is not turned into "i".
    EXPECT_EQ(ascii_lowercase("\xC4\xB0X"), "\xC4\xB0x");
    EXPECT_TRUE(equals_ignoring_case("Retry-After", "retry-after"));
    EXPECT_FALSE(equals_ignoring_case("retry-after", "retry-afte"));
    EXPECT_FALSE(equals_ignoring_case("\xC3\x89", "\xC3\xA9"));  // É vs é: not ASCII
}

}  // namespace
}  // namespace platform
