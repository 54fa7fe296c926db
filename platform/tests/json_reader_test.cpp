/*
 * Checks parse_json against literal texts: values of every kind, the number kind each literal
 * keeps, the exact message and position of each fault, the nesting limit, and duplicate-key rules
 * passed through JsonParseOptions. Results are often written back with write_json, which sorts
 * keys and keeps a fractional part on floats. One check thus covers both reading and the written
 * form.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"

namespace platform {
namespace {

// The escapes, including a surrogate pair, decode to UTF-8. On writing back, the keys come out
// sorted and the escaped solidus comes out unescaped.
TEST(JsonReader, ParsesValuesOfEveryKind) {
    const auto value = parse_json(
        R"( {"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":null,"t":true,"f":false,
             "list":[1,-2,1.5,[],{}],"obj":{"z":1,"a":2}} )");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ((*value)["s"], "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(write_json(*value),
              R"({"f":false,"list":[1,-2,1.5,[],{}],"n":null,"obj":{"a":2,"z":1},)"
              R"("s":"a\"\\/\b\f\n\r\t)"
              "\xC3\xA9\xF0\x9F\x98\x80"
              R"(","t":true})");
}

// Integers stay integral while they fit: unsigned up to 2^64-1 and signed down to -2^63. One past
// either end becomes a float. -0, exponents and fractions always give floats, and the underflowing
// 1e-400 gives 0.0.
TEST(JsonReader, KeepsNumberKinds) {
    const struct {
        const char* text;
        Json::value_t kind;
        const char* written;
    } cases[] = {
        {"0", Json::value_t::number_unsigned, "0"},
        {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
        {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
        {"-0", Json::value_t::number_float, "-0.0"},
        {"1e0", Json::value_t::number_float, "1.0"},
        {"1.0", Json::value_t::number_float, "1.0"},
        {"2.5E+3", Json::value_t::number_float, "2500.0"},
        {"1e-400", Json::value_t::number_float, "0.0"},
        {"0.699999988079071", Json::value_t::number_float, "0.699999988079071"},
    };
    for (const auto& c : cases) {
        const auto value = parse_json(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error().message;
        EXPECT_EQ(value->type(), c.kind) << c.text;
        EXPECT_EQ(write_json(*value), c.written);
    }
}

TEST(JsonReader, DescribesFaultsWithLineAndColumn) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"{\n  \"a\": 1,\n  \"b\": }", "expected value at line 3 column 8"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const auto value = parse_json(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().message, c.message) << c.text;
    }
}

// 127 nested arrays parse. The 128th opening bracket exceeds the limit and is reported at column
// 128, so the 100000-deep input fails there instead of being descended fully.
TEST(JsonReader, LimitsNesting) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_json(ok));
    const std::string deep = std::string(100000, '[');
    const auto value = parse_json(deep);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "recursion limit exceeded at line 1 column 128");
}

// Without options, a repeated key keeps its last value. reject_top_level_duplicates fails on a
// repeat of a listed key at the top level, pointing at the repeated key's closing quote: column 27
// for the second "id". reject_all_duplicates applies at every depth, so the nested "b" fails at
// column 16.
TEST(JsonReader, RepeatedKeysKeepTheLastValueUnlessARuleRejectsThem) {
    const std::string line = R"({"id":"1","method":"a","id":"2"})";
    EXPECT_EQ((*parse_json(line))["id"], "2");

    const JsonParseOptions request{reject_top_level_duplicates({"id", "method", "params"})};
    const auto rejected = parse_json(line, request);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message, "duplicate field `id` at line 1 column 27");
    EXPECT_EQ(rejected.error().line, 1u);
    EXPECT_EQ(rejected.error().column, 27u);

    // Other keys, and listed keys inside nested values, still keep the last value.
    const auto nested = parse_json(R"({"x":1,"x":2,"params":{"id":1,"id":2}})", request);
    ASSERT_TRUE(nested) << nested.error().message;
    // The repeated x and the id nested in params each keep their last value, 2.
    EXPECT_EQ(write_json(*nested), R"({"params":{"id":2},"x":2})");

    const auto deep = parse_json(R"([{"a":{"b":1,"b":2}}])", {reject_all_duplicates()});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "duplicate field `b` at line 1 column 16");
}

}  // namespace
}  // namespace platform
