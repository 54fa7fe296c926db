/*
 * Tests how assistant replies that print tool calls as text become structured tool uses.
 * normalize_assistant_tool_calls splits a text block around recognised call markup and turns each
 * parsed invoke into a ToolUseBlock with a generated id. It then sets the stop reason to ToolUse
 * and keeps the token usage, while markup it cannot parse stays as text. parse_fallback_tool_value
 * and parse_fallback_tool_uses are also tested directly, and build_tool_call_signature is checked
 * to give a canonical JSON list of call names and inputs.
 */
#include "agent/printed_tool_calls.h"

#include <gtest/gtest.h>

#include "platform/json_writer.h"

namespace agent {
namespace {

using Json = nlohmann::json;

// Builds a single-text reply that ends the turn, with usage {1, 2}, so tests can see that usage
// survives normalization unchanged.
ai::AssistantMessage text_message(std::string text) {
    return {
        {ai::TextBlock{std::move(text)}}, ai::StopReason::EndTurn, ai::TokenUsage{1, 2, {}, {}}};
}

// Fails the test through the exception from at() or std::get when block i is missing or is not a
// tool use, instead of reading the wrong type.
const ai::ToolUseBlock& use_at(const ai::AssistantMessage& message, std::size_t i) {
    return std::get<ai::ToolUseBlock>(message.content.at(i));
}

// Reads the counter after the fallback id prefix, so tests can compare ids by order without fixing
// where they start; e.g. "fallback_tool_use_7" gives 7.
std::uint64_t id_number(const std::string& id) {
    EXPECT_TRUE(id.starts_with("fallback_tool_use_")) << id;
    return std::stoull(id.substr(std::string("fallback_tool_use_").size()));
}

TEST(PrintedToolCalls, InvokeStyleInMarkupBecomesAToolUse) {
    auto reply = normalize_assistant_tool_calls(
        text_message("Let me look.\n<minimax:tool_call><invoke name=\"read\"><parameter "
                     "name=\"path\">a.txt</parameter></invoke></minimax:tool_call>"));
    // Text before the markup stays as its own block, and the markup itself leaves no text behind.
    ASSERT_EQ(reply.content.size(), 2u);
    EXPECT_EQ(std::get<ai::TextBlock>(reply.content[0]).text, "Let me look.\n");
    EXPECT_EQ(use_at(reply, 1).name, "read");
    EXPECT_EQ(use_at(reply, 1).input, Json({{"path", "a.txt"}}));
    EXPECT_EQ(reply.stop_reason, ai::StopReason::ToolUse);
    EXPECT_EQ(reply.usage, (ai::TokenUsage{1, 2, {}, {}}));
}

// Raw values that parse as JSON become that JSON and others stay strings: "007" and "1e5" stay
// text, spaces around a value are trimmed before parsing, and HTML entities are decoded once, so
// "&amp;lt;" gives "&lt;".
TEST(PrintedToolCalls, ParameterValuesBecomeJsonOnlyWhenTheyParse) {
    struct Case {
        const char* raw;
        Json value;
    };
    const Case cases[] = {
        {"42", 42},
        {"007", "007"},
        {"1e5", "1e5"},
        {" true ", true},
        {R"({"a":1})", {{"a", 1}}},
        {"{broken", "{broken"},
        {"'x'", "'x'"},
        {"&lt;b&gt;", "<b>"},
        {"&amp;lt;", "&lt;"},
        {"", ""},
        {"-1.5", -1.5},
        {"\"q\"", "q"},
        {"٤٢", "٤٢"},  // Unicode digits match the number pattern but are not JSON
    };
    for (const auto& c : cases) EXPECT_EQ(parse_fallback_tool_value(c.raw), c.value) << c.raw;
}

// One bracketed block may hold several invokes. Names may be single-quoted or unquoted, tags match
// in any case, and ids rise by one per call in order. An invoke with no parameters gives an empty
// object.
TEST(PrintedToolCalls, TwoInvokesGiveConsecutiveIdsAndAnyCaseTagWorks) {
    auto reply = normalize_assistant_tool_calls(
        text_message("[tool_call]\n<invoke name='ls'></invoke>\n<INVOKE name=grep><parameter "
                     "name=\"q\">x</parameter></INVOKE>\n[/TOOL_CALL]"));
    // No text block remains, because the reply is nothing but markup and newlines.
    ASSERT_EQ(reply.content.size(), 2u);
    EXPECT_EQ(use_at(reply, 0).name, "ls");
    EXPECT_EQ(use_at(reply, 0).input, Json::object());
    EXPECT_EQ(use_at(reply, 1).name, "grep");
    EXPECT_EQ(id_number(use_at(reply, 1).id), id_number(use_at(reply, 0).id) + 1);
}

// The hash style yields a call only when tool is "function", quoted or not. The real name comes
// from --tool, and that key is left out of the input. An empty item between commas rejects the
// whole call, and a surrounding json code fence is allowed.
TEST(PrintedToolCalls, HashStyleNeedsTheFunctionToolAndCleanSeparators) {
    auto parsed = parse_fallback_tool_uses(
        R"({tool => "function", args => {--tool "read", --path "a.txt"}})");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(std::get<ai::ToolUseBlock>(parsed[0]).name, "read");
    EXPECT_EQ(std::get<ai::ToolUseBlock>(parsed[0]).input, Json({{"path", "a.txt"}}));
    EXPECT_EQ(
        parse_fallback_tool_uses(R"({tool => function, args => {--tool read --path a}})").size(),
        1u);
    EXPECT_TRUE(parse_fallback_tool_uses(R"({tool => "read", args => {--path "a.txt"}})").empty());
    EXPECT_TRUE(
        parse_fallback_tool_uses(R"({tool => function, args => {--tool "read", , --path "a"}})")
            .empty());
    auto fenced =
        parse_fallback_tool_uses("\n```json\n{tool => function, args => {--tool \"ls\"}}\n```\n");
    ASSERT_EQ(fenced.size(), 1u);
    EXPECT_EQ(std::get<ai::ToolUseBlock>(fenced[0]).name, "ls");
}

TEST(PrintedToolCalls, UnparsableMarkupStaysAsText) {
    // Words before the invoke inside the block: no call from this block.
    std::string bad = "[TOOL_CALL]see <invoke name=\"ls\"></invoke>[/TOOL_CALL]";
    std::string good = "[TOOL_CALL]<invoke name=\"ls\"></invoke>[/TOOL_CALL]";
    // One bad and one good block: the bad one is kept verbatim as text between the surrounding
    // text blocks, and only the good one becomes a call.
    auto reply = normalize_assistant_tool_calls(text_message("a" + bad + "b" + good));
    ASSERT_EQ(reply.content.size(), 4u);
    EXPECT_EQ(std::get<ai::TextBlock>(reply.content[0]).text, "a");
    EXPECT_EQ(std::get<ai::TextBlock>(reply.content[1]).text, bad);
    EXPECT_EQ(std::get<ai::TextBlock>(reply.content[2]).text, "b");
    EXPECT_EQ(use_at(reply, 3).name, "ls");

    // When nothing parses, the reply comes back equal to the input, and so does a block with no
    // closing tag.
    auto only_bad = text_message(bad);
    EXPECT_EQ(normalize_assistant_tool_calls(only_bad), only_bad);
    auto unclosed = text_message("[TOOL_CALL]<invoke name=\"ls\"></invoke>");
    EXPECT_EQ(normalize_assistant_tool_calls(unclosed), unclosed);
    // A reply that already carries a real tool use is returned unchanged, even though its text
    // holds valid markup.
    ai::AssistantMessage real{{ai::TextBlock{good}, ai::ToolUseBlock{"x", "ls", Json::object()}},
                              std::nullopt,
                              std::nullopt};
    EXPECT_EQ(normalize_assistant_tool_calls(real), real);
}

// The signature drops ids and text blocks and writes inputs with sorted keys, so the same calls
// with other ids or key order give the same string; no blocks give "[]".
TEST(ToolCallSignature, SortsInputKeysAndIgnoresIdsAndText) {
    std::vector<ai::ContentBlock> blocks{ai::TextBlock{"x"},
                                         ai::ToolUseBlock{"1", "read", {{"b", 1}, {"a", 2}}},
                                         ai::ToolUseBlock{"2", "ls", Json::object()}};
    EXPECT_EQ(build_tool_call_signature(blocks),
              R"([{"input":{"a":2,"b":1},"name":"read"},{"input":{},"name":"ls"}])");
    EXPECT_EQ(build_tool_call_signature({}), "[]");
}

}  // namespace
}  // namespace agent
