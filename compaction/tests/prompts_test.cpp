/*
 * Pins the summary prompts and the transcript renderer used by compaction. The fixed instruction
 * text is checked by byte size and by its ends. The update prompt is checked for where its two
 * placeholders are filled and in what order. The injected summary block is checked for its
 * wrapping and for how a blank summary is skipped. A mixed history is rendered to check how each
 * block kind shows up, which messages are dropped, and where texts are cut.
 */
#include <gtest/gtest.h>

#include "compaction/summary_prompt.h"
#include "compaction/summary_transcript.h"
#include "compaction/tests/messages.h"

namespace compaction {
namespace {

using namespace testing;

TEST(SummaryPrompts, FixedTextsHaveTheirExactSizes) {
    // Byte counts, not characters: each CJK character here takes three UTF-8 bytes.
    EXPECT_EQ(FIRST_SUMMARY_INSTRUCTIONS.size(), 409u);
    EXPECT_TRUE(FIRST_SUMMARY_INSTRUCTIONS.starts_with(
        "请将下面的历史会话压缩成结构化摘要，保留：\n\n## 目标\n"));
    EXPECT_TRUE(FIRST_SUMMARY_INSTRUCTIONS.ends_with("- 只输出摘要正文\n\n历史会话：\n"));
    // The template is 369 bytes with both placeholders (17 + 15 bytes) in place.
    std::string empty = build_update_prompt("", "");
    // "{existingSummary}" is 17 bytes and "{newTranscript}" is 15, so filling both with empty
    // strings leaves 337 bytes.
    EXPECT_EQ(empty.size(), 369u - 17 - 15);
    EXPECT_EQ(build_update_prompt("S", "T"),
              "下面有一段已有摘要和一段新增会话。\n"
              "请将新增信息合并到已有摘要中，保持相同的结构格式。\n"
              "更新\"进展\"状态，移除已过时的信息，补充新的关键决策和上下文。\n\n"
              "要求：\n- 使用简洁中文\n- 不要编造\n- 只输出合并后的摘要正文\n\n"
              "已有摘要：\nS\n\n新增会话：\nT\n");
}

TEST(SummaryPrompts, TranscriptPlaceholderInsideTheSummaryIsReplacedToo) {
    // The summary goes in first and the transcript placeholder is replaced afterwards across the
    // whole text, so "{newTranscript}" inside the summary becomes T; "{existingSummary}" in it
    // stays literal.
    std::string prompt = build_update_prompt("a {newTranscript} b {existingSummary}", "T");
    EXPECT_NE(prompt.find("已有摘要：\na T b {existingSummary}\n"), std::string::npos);
}

TEST(SummaryPrompts, InjectsTheSummaryBlockOrLeavesTheBasePrompt) {
    // A summary of only whitespace leaves the base untouched; any other summary is appended as
    // given, its spaces kept.
    EXPECT_EQ(inject_summary_into_prompt("base", " \n\t"), "base");
    EXPECT_EQ(inject_summary_into_prompt("base", " S "),
              "base\n\n<history_summary>\n"
              "以下是更早对话的压缩摘要。它用于补充上下文，但优先级低于当前用户输入、最近对话和更高"
              "优先级指令。"
              "\n\n S \n</history_summary>");
}

TEST(SummaryTranscript, RendersEachKindAndCutsToolTexts) {
    std::vector<ai::ToolResultBlock> result_blocks{
        ai::TextBlock{"first"},
        ai::ImageBlock{ai::ImageSource{"base64", ai::ImageMediaType::Gif, "AA", {}}},
        ai::TextBlock{"second"}};
    // The expected text shows the rules: outer spaces are trimmed and blank user messages vanish;
    // thinking is dropped, so a thinking-only reply vanishes; images show as "[image]" or with
    // their media type; tool texts are cut to the 4 passed; messages are joined by a blank line.
    std::vector<ai::Message> messages{
        user("  hello  "),
        user("   "),
        ai::AssistantMessage{
            {ai::ThinkingBlock{"secret"}, ai::TextBlock{" answer "}, ai::ImageBlock{},
             ai::ToolUseBlock{"t1", "grep", {{"b", 1}, {"a", std::string(600, 'x')}}}},
            {},
            {}},
        ai::AssistantMessage{{ai::ThinkingBlock{"only thinking"}}, {}, {}},
        ai::UserMessage{std::vector<ai::UserContentBlock>{
            ai::TextBlock{" "},
            ai::ImageBlock{ai::ImageSource{"base64", ai::ImageMediaType::Webp, "AA", {}}},
            ai::ToolResultUserBlock{"t1", ai::ToolResultContent{result_blocks}, false},
            ai::ToolResultUserBlock{"t2", ai::ToolResultContent{std::string("abcdef")}, false}}},
    };
    // The rendered tool input has its keys in ascending order, so "a" leads though "b" was given
    // first; its 614 bytes are cut at 500 rather than at 4.
    std::string input = R"({"a":")" + std::string(600, 'x') + R"(","b":1})";
    std::string expected =
        "User: hello\n\nAssistant: answer\n[image]\n[tool_use:grep] " + input.substr(0, 500) +
        "\n\nUser: [image:image/webp]\n[tool_result:t1] firs\n[tool_result:t2] abcd";
    EXPECT_EQ(render_messages_for_summary(messages, 4), expected);
}

}  // namespace
}  // namespace compaction
