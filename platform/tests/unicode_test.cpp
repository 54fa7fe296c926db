/*
 * Checks the UTF-8 helpers with table-driven cases. Each test fills an array of rows with an input
 * and its expected results, then a loop runs every row through the function and labels a failure
 * with the row's input, name or limit. Most rows hold invalid or truncated bytes. They check that
 * validation, lossy decoding, counting, cutting and trimming split such bytes into the same
 * maximal subparts, and that cuts and trims end on character boundaries.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace platform {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement character, used to build the expected output of
// lossy decoding and lower-casing.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Concatenates `times` replacement characters, one per maximal invalid subpart the input should
// hold; zero gives an empty string.
std::string fffd(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += kFffd;
    return out;
}

// `expected` owns its text because rows build it at run time by concatenating with `fffd`, and a
// view of that temporary would not outlive the array.
struct LossyCase {
    std::string_view name;
    std::string_view input;
    std::string expected;
};

TEST(ValidUtf8Prefix, TellsAnInvalidSequenceFromAnIncompleteEnd) {
    const struct {
        std::string_view input;
        std::size_t valid_up_to;
        // Empty both when the whole input is valid and when it ends with a character that more
        // bytes could complete; only a byte that rules out any completion sets it.
        std::optional<std::size_t> error_length;
    } cases[] = {
        {"a\xC3\xA9\xF0\x9F\x98\x80", 7, std::nullopt},
        {"ab\xF0\x9F\x98", 2, std::nullopt},  // more bytes may complete it
        {"ab\xC3", 2, std::nullopt},
        {"ab\xF0\x80", 2, 1},  // F0 80 can never start a character
        {"a\xE2\x82z", 1, 2},
        {"a\xFF", 1, 1},  // not a lead byte, even at the end
        {"\x80", 0, 1},
        {"\xED\xA0\x80", 0, 1},  // a surrogate
    };
    // Rows two and five show the split: "ab\xF0\x9F\x98" stops at 2 with no error because the
    // sequence runs into the end, while "a\xE2\x82z" stops at 1 with a 2-byte error because z
    // breaks the sequence.
    for (const auto& c : cases) {
        const Utf8Prefix prefix = valid_utf8_prefix(c.input);
        // PrintToString shows the input with its non-printable bytes escaped, so a failure names
        // its row.
        EXPECT_EQ(prefix.valid_up_to, c.valid_up_to) << testing::PrintToString(c.input);
        EXPECT_EQ(prefix.error_length, c.error_length) << testing::PrintToString(c.input);
    }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    using namespace std::string_literals;  // "a" + std::string trips a false overflow warning
    const LossyCase cases[] = {
        {"valid text unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"empty", "", ""},
        {"lone continuation byte", "a\x80z", "a"s + fffd(1) + "z"},
        {"truncated two-byte at end", "a\xC3", "a"s + fffd(1)},
        {"truncated four-byte is one subpart", "\xF0\x9F\x98z", fffd(1) + "z"},
        {"truncated three-byte then ascii", "\xE2\x82z", fffd(1) + "z"},
        {"overlong two-byte", "\xC0\xAF", fffd(2)},
        {"overlong three-byte", "\xE0\x80\xAF", fffd(3)},
        {"overlong four-byte", "\xF0\x80\x80\xAF", fffd(4)},
        {"surrogate", "\xED\xA0\x80", fffd(3)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
        {"byte F5 and FF", "\xF5\xFF", fffd(2)},
        {"valid lead interrupted by lead", "\xE2\xF0\x9F\x98\x80", fffd(1) + "\xF0\x9F\x98\x80"},
        {"highest scalar value kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
        // Ties validation to lossy decoding: an input is valid exactly when decoding leaves it
        // unchanged, which holds for the three rows whose expected text equals the input.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
    }
}

TEST(DecodeChar, ReadsValueAndLength) {
    EXPECT_EQ(decode_char("\xE2\x82\xAC", 0).value, U'\u20AC');
    EXPECT_EQ(decode_char("\xE2\x82\xAC", 0).length, 3u);
    EXPECT_EQ(decode_char("x\xF0\x9F\x98\x80", 1).value, U'\U0001F600');
    // A four-byte lead with only two continuation bytes after it reads as invalid U+FFFD covering
    // all three bytes as one subpart.
    const DecodedChar truncated = decode_char("\xF0\x9F\x98", 0);
    EXPECT_FALSE(truncated.valid);
    EXPECT_EQ(truncated.value, kReplacementCharacter);
    EXPECT_EQ(truncated.length, 3u);
}

TEST(AppendUtf8, EncodesEveryLength) {
    std::string out;
    // One value per encoded length, one to four bytes, so every branch of the encoder runs.
    for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(CountChars, CountsScalarValuesNotBytes) {
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(count_chars("abc"), 3u);
    EXPECT_EQ(count_chars("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
    EXPECT_EQ(count_chars("\xC0\xAF"), 2u);  // as many as the lossy form has
}

struct CutCase {
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
};

TEST(CutToBytes, EndsOnCharacterBoundary) {
    const std::string_view text = "a\xC3\xA9\xE2\x82\xAC";  // a é €: 1 + 2 + 3 bytes
    // A limit inside a character drops that whole character: limit 2 ends inside é and gives "a",
    // and limit 5 ends inside € and gives "aé". A limit at or past the size keeps everything.
    const CutCase cases[] = {
        {text, 0, ""},
        {text, 1, "a"},
        {text, 2, "a"},
        {text, 3, "a\xC3\xA9"},
        {text, 5, "a\xC3\xA9"},
        {text, 6, text},
        {text, 100, text},
        {"", 3, ""},
        // Invalid bytes count as the characters U+FFFD stands for: stray continuation
        // bytes one each, a truncated sequence as a whole.
        {"a\x80\x80\x80\x80", 3, "a\x80\x80"},
        {"\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80"},
        {"\xE2\x82\xAC\x80\x80", 4, "\xE2\x82\xAC\x80"},
        {"\xC0\xAF", 1, "\xC0"},
        {"\xF0\x9F\x98z", 2, ""},
        {"\xF0\x9F\x98z", 3, "\xF0\x9F\x98"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_to_bytes(c.text, c.limit), c.expected) << c.limit;
    }
}

TEST(CutToChars, KeepsWholeCharacters) {
    const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80z";
    // text holds a, é, U+1F600 and z: four characters in eight bytes, so a limit of four or more
    // returns all of it.
    const CutCase cases[] = {
        {text, 0, ""},   {text, 2, "a\xC3\xA9"}, {text, 3, "a\xC3\xA9\xF0\x9F\x98\x80"},
        {text, 4, text}, {text, 9, text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_to_chars(c.text, c.limit), c.expected) << c.limit;
    }
}

// Expected results for one input under trim_white_space, trim_white_space_start and
// trim_white_space_end, in that order.
struct TrimCase {
    std::string_view input;
    std::string_view both;
    std::string_view start;
    std::string_view end;
};

TEST(TrimWhiteSpace, UsesTheWhiteSpaceProperty) {
    const TrimCase cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {" a b ", "a b", "a b ", " a b"},
        // NBSP, ideographic space, NEL, line separator, vertical tab.
        {"\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\xA8\x0B", "x", "x\xC2\x85\xE2\x80\xA8\x0B",
         "\xC2\xA0\xE3\x80\x80x"},
        // Zero width space and the BOM are not white space.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
         "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // An invalid byte ends trimming; white space inside it is not taken apart.
        {" \x80 ", "\x80", "\x80 ", " \x80"},
        {"x\x80\xA0", "x\x80\xA0", "x\x80\xA0", "x\x80\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.both) << c.input;
        EXPECT_EQ(trim_white_space_start(c.input), c.start) << c.input;
        EXPECT_EQ(trim_white_space_end(c.input), c.end) << c.input;
    }
    // Non-ASCII White_Space mixed with ASCII counts as blank; a single non-space character such as
    // the dot does not.
    EXPECT_TRUE(is_blank(" \xE2\x80\x83\n"));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(ToLower, AppliesFullDefaultMapping) {
    // The two sigma rows show the context rule: a capital sigma ending a word lowers to final
    // sigma, and a lone one lowers to the ordinary form.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"Hello, World 42", "hello, world 42"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
        {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + combining dot
        {"\xE1\xBA\x9E", "\xC3\x9F"},                // ẞ -> ß
        {"I", "i"},                                  // root locale, not Turkish
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xCE\xA3", "\xCF\x83"},                                                  // lone sigma
        {"/Users/A\xC3\x84/\xFF.TXT", "/users/a\xC3\xA4/\xEF\xBF\xBD.txt"},  // invalid -> U+FFFD
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_lower(input), expected) << input;
    }
}

}  // namespace
}  // namespace platform
