/*
 * Checks write_json and its relatives on Json values. Covered are shortest round-trip doubles,
 * full-range integers, minimal string escaping, replacement of invalid UTF-8, key order for sorted
 * and insertion-ordered objects, a two-space pretty form, and appending to an existing string.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

// Pairs a double with the exact text it must be written as.
struct NumberCase {
    double value;
    const char* text;
};

// Doubles print in the shortest form that reads back to the same value, with ".0" kept on integral
// values. Plain notation runs from 1e-5 to 1e15; outside that, exponent form is used with no plus
// sign or padding. So 1e15 prints all sixteen digits plus ".0", 1e16 prints 1e16, and 1e-6 prints
// 1e-6. NaN and both infinities become null.
TEST(JsonWriter, WritesDoublesInShortestRoundTripForm) {
    const NumberCase cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {static_cast<double>(0.7f), "0.699999988079071"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e21, "1e21"},
        {1.2345e20, "1.2345e20"},
        {-1e100, "-1e100"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(Json(c.value)), c.text) << c.text;
        // json_number_text must give the same text as the number written inside a value.
        EXPECT_EQ(json_number_text(c.value), c.text);
    }
}

// Checks both ends of the signed 64-bit range and the unsigned 64-bit maximum.
TEST(JsonWriter, WritesIntegersOverTheirFullRange) {
    EXPECT_EQ(write_json(Json(0)), "0");
    EXPECT_EQ(write_json(Json(-1)), "-1");
    EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(write_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain / text", R"("plain / text")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"<script>&", R"("<script>&")"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_json(Json(c.text)), c.json) << c.json;
}

// Each maximal invalid part becomes one replacement character. A sequence that starts validly but
// is cut short counts as one part. Bytes that can never continue a valid sequence, as in overlong
// or surrogate forms, each count alone, so three bytes there give three replacements.
TEST(JsonWriter, ReplacesInvalidUtf8WithOneReplacementPerMaximalPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},      // truncated two-byte sequence
        {"\xE2\x82", fffd},  // truncated three-byte sequence
        {"\xE2\x82x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},                        // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF0\x9F\x98", fffd},
        {"\x80\x80", fffd + fffd},  // stray continuation bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(Json(c.text)), "\"" + c.expected + "\"");
    }
    // Object keys are repaired the same way as string values.
    Json object;
    object["k\xFF"] = "v";
    EXPECT_EQ(write_json(object), "{\"k" + fffd + "\":\"v\"}");
}

// Json objects write their keys sorted, while OrderedJson keeps insertion order. A Json nested
// inside an OrderedJson still sorts its own keys.
TEST(JsonWriter, KeepsSortedOrDeclaredKeyOrder) {
    const Json sorted = {{"id", "req-1"}, {"event", "text_delta"}, {"data", {{"text", "hi"}}}};
    EXPECT_EQ(write_json(sorted), R"({"data":{"text":"hi"},"event":"text_delta","id":"req-1"})");

    OrderedJson declared;
    declared["id"] = nullptr;
    declared["result"] = Json{{"b", 1}, {"a", 2}};
    declared["error"] = OrderedJson{{"z", 1}, {"y", 2}};
    EXPECT_EQ(write_json(declared), R"({"id":null,"result":{"a":2,"b":1},"error":{"z":1,"y":2}})");
}

// Empty arrays and objects stay on one line as [] and {}, a top-level scalar prints as in the
// compact form, and OrderedJson keeps its order when pretty-printed.
TEST(JsonWriter, WritesPrettyFormWithTwoSpaceIndent) {
    const Json value = {{"name", "x"},
                        {"list", {1, true, nullptr}},
                        {"empty_list", Json::array()},
                        {"empty_object", Json::object()},
                        {"nested", {{"deep", {{"k", 1.5}}}}}};
    EXPECT_EQ(write_json_pretty(value),
              "{\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"name\": \"x\",\n"
              "  \"nested\": {\n"
              "    \"deep\": {\n"
              "      \"k\": 1.5\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(write_json_pretty(Json::array()), "[]");
    EXPECT_EQ(write_json_pretty(Json("s")), "\"s\"");
    EXPECT_EQ(write_json_pretty(OrderedJson{{"b", 1}, {"a", 2}}), "{\n  \"b\": 1,\n  \"a\": 2\n}");
}

TEST(JsonWriter, AppendsToAnExistingBuffer) {
    std::string line = "prefix ";
    // Appends after the existing content instead of replacing it.
    append_json(line, Json{{"a", {1, 2}}});
    EXPECT_EQ(line, R"(prefix {"a":[1,2]})");
}

}  // namespace
}  // namespace platform
