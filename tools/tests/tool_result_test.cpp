/*
 * Checks how tool results and their content items are written to JSON and read back. The readers
 * accept an object form and a positional array form, and return an exact message on refusal.
 * Unknown extra keys are ignored on read. A parse option, set up here, refuses repeated keys only
 * for the field names it lists.
 */
#include "tools/framework/tool_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/record_reader.h"
#include "tools/framework/tool_call.h"

namespace tools {
namespace {

using nlohmann::json;

TEST(ToolResultTest, ErrorResultIsWrittenWithOneTextItem) {
    EXPECT_EQ(to_json(ToolResult::error("Missing required parameter: path")),
              json::parse(R"({"content": [{"text": "Missing required parameter: path",
                              "type": "text"}], "is_error": true})"));
}

TEST(ToolResultTest, ImageAndTextItemsKeepTheirOrder) {
    // Brace order is content, then is_error, which is left false here.
    const ToolResult result{{ToolContent::image("aGk=", "image/png"), ToolContent::text("ok")}};
    EXPECT_EQ(to_json(result), json::parse(R"({"content": [
        {"data": "aGk=", "media_type": "image/png", "type": "image"},
        {"text": "ok", "type": "text"}], "is_error": false})"));
}

TEST(ToolResultTest, BlockSourcesHaveTheirEventTexts) {
    EXPECT_EQ(to_string(ToolBlockSource::explicit_human_deny), "explicit_human_deny");
    EXPECT_EQ(to_string(ToolBlockSource::policy_deny), "policy_deny");
}

// Parses the text first, so each case tests the reader and not the JSON parser.
platform::ReadResult<ToolResult> read_result(std::string_view text) {
    return platform::read_value<ToolResult>(json::parse(text));
}

platform::ReadResult<ToolContent> read_content(std::string_view text) {
    return platform::read_value<ToolContent>(json::parse(text));
}

TEST(ToolResultReadTest, ReadsObjectAndArrayForms) {
    const struct {
        const char* text;
        ToolResult result;
    } cases[] = {
        {R"({"content": []})", {}},
        {R"([[]])", {}},
        {R"({"content": [], "is_error": true, "extra": 1})", {{}, true}},
        {R"([[{"type": "text", "text": "hi", "x": 0}], true])", {{ToolContent::text("hi")}, true}},
        {R"({"content": [["text", "a"], ["image", "d", "image/png"]]})",
         {{ToolContent::text("a"), ToolContent::image("d", "image/png")}}},
        {R"({"content": [{"media_type": "image/gif", "type": "image", "data": "x"}]})",
         {{ToolContent::image("x", "image/gif")}}},
    };
    for (const auto& c : cases) {
        const auto read = read_result(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.result) << c.text;
    }
}

TEST(ToolResultReadTest, RefusesMalformedResultsWithTheReadersMessage) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"is_error": true})", "missing field `content`"},
        {R"([])", "invalid length 0, expected struct ToolResult with 2 elements"},
        {R"({"content": {}})", "invalid type: map, expected a sequence"},
        {R"({"content": [], "is_error": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"content": [5]})",
         "invalid type: integer `5`, expected internally tagged enum ToolContent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_result(c.text), std::unexpected(std::string(c.message))) << c.text;
    }
    // A result array with more than two elements is refused.
    EXPECT_FALSE(read_result(R"([[], true, 1])").has_value());
}

TEST(ToolResultReadTest, RefusesMalformedContent) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"type": "image", "data": "..."})", "missing field `media_type`"},
        {R"({"text": "x"})", "missing field `type`"},
        {R"({"type": "text", "text": 5})", "invalid type: integer `5`, expected a string"},
        {R"(["image", "x"])",
         "invalid length 1, expected struct variant ToolContent::Image with 2 elements"},
        {R"(["text"])",
         "invalid length 0, expected struct variant ToolContent::Text with 1 element"},
        {R"([])", "missing field `type`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_content(c.text), std::unexpected(std::string(c.message))) << c.text;
    }
    // Unknown or non-string tags, surplus fields and a bare string are all refused.
    for (const char* text : {R"({"type": "video"})", R"(["video", "x"])", R"([5, "x"])",
                             R"(["text", "a", "b"])", R"("text")"}) {
        EXPECT_FALSE(read_content(text).has_value()) << text;
    }
    EXPECT_EQ(read_content(R"(["text", "a"])"), ToolContent::text("a"));
}

TEST(ToolResultReadTest, RepeatedListedKeyIsRefusedWhileParsing) {
    // Repeated "content" or "text" keys fail during parsing, while a repeated "x" passes, so only
    // the listed names are checked. The message only needs to start with the duplicate note.
    const platform::JsonParseOptions options{reject_repeated_tool_result_keys()};
    const auto repeated = platform::parse_json(R"({"content": [], "content": []})", options);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_TRUE(repeated.error().message.starts_with("duplicate field `content`"))
        << repeated.error().message;
    EXPECT_FALSE(platform::parse_json(
                     R"({"content": [{"type": "text", "text": "a", "text": "b"}]})", options)
                     .has_value());
    EXPECT_TRUE(platform::parse_json(R"({"content": [], "x": 1, "x": 2})", options).has_value());
}

}  // namespace
}  // namespace tools
