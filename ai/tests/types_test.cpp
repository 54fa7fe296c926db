/*
 * Checks the JSON form of the conversation types through their public writers and readers. Written
 * output is compared byte for byte with platform::write_json text, so key order at every depth is
 * part of what is tested. Read results are compared either with values built in place or with
 * their re-written text, and round trips assert that writing then reading gives an equal value, so
 * the writer and reader must change together. A table fixes the exact failure text for each reader
 * path, and ToolResultContent::as_text is checked for how it joins parts.
 */
#include "ai/types.h"

#include <gtest/gtest.h>

#include "platform/json_writer.h"

namespace ai {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

// Returns the failure text of reading `text` as a Message and records a test failure if the read
// succeeds; in that case it returns an empty string, so the caller's comparison fails too and the
// missing error is never touched.
std::string read_error(std::string_view text) {
    auto message = read_message(parse(text));
    EXPECT_FALSE(message.has_value()) << text;
    return message ? std::string() : message.error();
}

// With both optionals absent, stop_reason is still written as an explicit null while usage is left
// out entirely, and reading the written value gives back an equal message.
TEST(MessageJson, AssistantWritesNullStopReasonAndNoUsageAndReadsBack) {
    Message message = AssistantMessage{{TextBlock{"hi"}}, std::nullopt, std::nullopt};
    EXPECT_EQ(platform::write_json(to_json(message)),
              R"({"content":[{"text":"hi","type":"text"}],"role":"assistant","stop_reason":null})");
    EXPECT_EQ(read_message(to_json(message)).value(), message);
}

// The tool input is parsed with "z" before "a" and "y" before "b", but the expected text lists
// "a", "z" and inside it "b", "y", so sorting reaches into the opaque input Json. TokenUsage{1, 2,
// nullopt, 4} writes only cache_read_input_tokens among the cache counters, and a default
// RedactedThinkingBlock writes "data":"".
TEST(MessageJson, WritesKeysSortedAtEveryDepth) {
    Message message =
        AssistantMessage{{ToolUseBlock{"c1", "read", parse(R"({"z":1,"a":{"y":2,"b":3}})")},
                          ThinkingBlock{"t"}, RedactedThinkingBlock{}},
                         StopReason::ToolUse,
                         TokenUsage{1, 2, std::nullopt, 4}};
    EXPECT_EQ(
        platform::write_json(to_json(message)),
        R"({"content":[{"id":"c1","input":{"a":{"b":3,"y":2},"z":1},"name":"read","type":"tool_use"},)"
        R"({"thinking":"t","type":"thinking"},{"data":"","type":"redacted_thinking"}],"role":"assistant",)"
        R"("stop_reason":"tool_use","usage":{"cache_read_input_tokens":4,"input_tokens":1,"output_tokens":2}})");
}

TEST(MessageJson, UserContentFormsRoundTrip) {
    EXPECT_EQ(platform::write_json(to_json(Message{UserMessage{"hello"}})),
              R"({"content":"hello","role":"user"})");
    // An empty array must stay an empty block list and not turn into the string form.
    auto empty = read_message(parse(R"({"content":[],"role":"user"})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(
        std::get<std::vector<UserContentBlock>>(std::get<UserMessage>(*empty).content).empty());

    // The expected text is already in sorted key order, so writing the read message must reproduce
    // it exactly: is_error appears only when true, a string tool result stays a string, and the
    // optional image ref is kept.
    const char* text =
        R"({"content":[{"content":[{"text":"a","type":"text"}],"is_error":true,"tool_use_id":"t1","type":"tool_result"},)"
        R"({"content":"ok","tool_use_id":"t2","type":"tool_result"},)"
        R"({"source":{"data":"AA==","media_type":"image/webp","ref":"kestrune-image://c/f.webp","type":"base64"},"type":"image"}],"role":"user"})";
    auto message = read_message(parse(text));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(platform::write_json(to_json(*message)), text);
}

// Fields in any order, the tag not first, and stop_reason and usage given as null all read; the
// thinking "signature" and the top-level "extra" are not fields, so they vanish from the written
// form.
TEST(MessageJson, ReadsTagsAnywhereAndDropsUnknownKeys) {
    auto message = read_message(parse(
        R"({"content":[{"signature":"s","thinking":"x","type":"thinking"},{"type":"redacted_thinking"}],"stop_reason":null,"usage":null,"role":"assistant","extra":1})"));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(
        platform::write_json(to_json(*message)),
        R"({"content":[{"thinking":"x","type":"thinking"},{"data":"","type":"redacted_thinking"}],"role":"assistant","stop_reason":null})");
}

// The three tool_result cases fail inside a field, yet report the UserContent union text, because
// the text-or-list reader replaces any element failure with its own text. A null is_error fails
// although the key may be absent, and 1e0 fails as floating point even though its value is whole.
TEST(MessageJson, ReaderFailureTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"("text")", "invalid type: string \"text\", expected internally tagged enum Message"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Message"},
        {R"({"content":"x"})", "missing field `role`"},
        {R"({"role":"system","content":"x"})",
         "unknown variant `system`, expected `user` or `assistant`"},
        {R"({"role":5,"content":"x"})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"role":"user"})", "missing field `content`"},
        {R"({"role":"user","content":[{"type":"video"}]})",
         "data did not match any variant of untagged enum UserContent"},
        {R"({"role":"user","content":[{"type":"tool_result","content":"x"}]})",
         "data did not match any variant of untagged enum UserContent"},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":5}]})",
         "data did not match any variant of untagged enum UserContent"},
        {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"x","is_error":null}]})",
         "data did not match any variant of untagged enum UserContent"},
        {R"({"role":"assistant","content":[{"type":"video"}]})",
         "unknown variant `video`, expected one of `text`, `image`, `tool_use`, `thinking`, "
         "`redacted_thinking`"},
        {R"({"role":"assistant","content":[{"type":"redacted_thinking","data":null}]})",
         "invalid type: null, expected a string"},
        {R"({"role":"assistant","content":"x"})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"role":"assistant","content":[{"type":"image","source":{"type":"base64","media_type":"image/JPEG","data":""}}]})",
         "unknown variant `image/JPEG`, expected one of `image/jpeg`, `image/png`, `image/gif`, "
         "`image/webp`"},
        {R"({"role":"assistant","content":[{"type":"image","source":{"data":""}}]})",
         "missing field `type`"},
        {R"({"role":"assistant","content":[{"type":"tool_use","id":"a","name":"n"}]})",
         "missing field `input`"},
        {R"({"role":"assistant","content":[],"stop_reason":"done"})",
         "unknown variant `done`, expected one of `end_turn`, `tool_use`, `max_tokens`, "
         "`stop_sequence`"},
        {R"({"role":"assistant","content":[],"usage":{"input_tokens":1}})",
         "missing field `output_tokens`"},
        {R"({"role":"assistant","content":[],"usage":{"input_tokens":4294967296,"output_tokens":1}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"role":"assistant","content":[],"usage":{"input_tokens":-1,"output_tokens":1}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"role":"assistant","content":[],"usage":{"input_tokens":1.5,"output_tokens":1}})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"role":"assistant","content":[],"usage":{"input_tokens":1e0,"output_tokens":1}})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"role":"assistant","content":[],"usage":5})",
         "invalid type: integer `5`, expected struct TokenUsage"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

// A usage object built in code from signed int values still reads into the unsigned counters: 7
// comes back as 7u.
TEST(MessageJson, CountersBuiltFromSignedIntegersRead) {
    Json usage{{"input_tokens", 5}, {"output_tokens", static_cast<int>(7)}};
    auto message =
        read_message(Json{{"role", "assistant"}, {"content", Json::array()}, {"usage", usage}});
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(std::get<AssistantMessage>(*message).usage->output_tokens, 7u);
}

// The unknown "deferred" key is dropped on read and not written back; a missing input_schema
// fails, and a plain number fails naming the struct. The array form maps its three positions to
// name, description and input_schema and gives the same schema as the object form.
TEST(ToolSchemaJson, ReadsRicherDescriptionsAndRequiresInputSchema) {
    auto schema = read_tool_schema(parse(
        R"({"name":"read","description":"d","input_schema":{"type":"object"},"deferred":false})"));
    ASSERT_TRUE(schema);
    EXPECT_EQ(platform::write_json(to_json(*schema)),
              R"({"description":"d","input_schema":{"type":"object"},"name":"read"})");
    EXPECT_EQ(read_tool_schema(parse(R"({"name":"read","description":"d"})")).error(),
              "missing field `input_schema`");
    EXPECT_EQ(read_tool_schema(parse("5")).error(),
              "invalid type: integer `5`, expected struct ToolSchema");
    // The positional form: the fields in declared order.
    EXPECT_EQ(read_tool_schema(parse(R"(["read","d",{"type":"object"}])")).value(), *schema);
}

// The image between the two texts adds no separator, so the result is "a\nb"; a list of only
// images gives an empty string, and the string form is returned unchanged.
TEST(ToolResultContent, AsTextJoinsTextPartsOnly) {
    ImageBlock image{ImageSource{"base64", ImageMediaType::Png, "AA==", std::nullopt}};
    EXPECT_EQ(
        (ToolResultContent{std::vector<ToolResultBlock>{TextBlock{"a"}, image, TextBlock{"b"}}}
             .as_text()),
        "a\nb");
    EXPECT_EQ((ToolResultContent{std::vector<ToolResultBlock>{image}}.as_text()), "");
    EXPECT_EQ(ToolResultContent{"plain"}.as_text(), "plain");
}

}  // namespace
}  // namespace ai
