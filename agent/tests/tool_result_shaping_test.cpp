/*
 * Tests make_tool_result, which turns a tool result into the block recorded in history, and the
 * helpers for blocked calls. Successful results get a one-line summary when their first item is
 * blank or when they come from the edit, write, render_ui or preview tools. Error results keep
 * their text, and the error flag and id pass through unchanged.
 */
#include "agent/tool_result_shaping.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

using tools::ToolContent;
using tools::ToolResult;

std::vector<ai::ToolResultBlock> texts_of(const ai::ToolResultUserBlock& block) {
    return std::get<std::vector<ai::ToolResultBlock>>(block.content.value);
}

std::vector<ai::ToolResultBlock> one_text(std::string text) {
    return {ai::TextBlock{std::move(text)}};
}

TEST(ToolResultShaping, SummarisesEmptyAndChattyOutputs) {
    struct Case {
        const char* tool;
        ToolResult result;
        std::string shaped;
    };
    // A single-line write output is kept whole, while a multi-line edit keeps only its first line.
    // render_ui needs a string code field and drops a blank title, and preview_file without
    // fileName shows unknown. Non-object JSON is kept, errors are never summarised, and empty
    // content becomes (no output).
    const Case cases[] = {
        {"grep", ToolResult::text("(no output)"), "grep: success"},
        {"grep", ToolResult::text(" \n "), "grep: success"},
        {"edit", ToolResult::text("(no output)"), "edit: success"},
        {"edit", ToolResult::text(" Edited a.txt \r\n@@ diff"), "Edited a.txt"},
        {"write", ToolResult::text("Wrote a.txt\n"), "Wrote a.txt\n"},
        {"write", ToolResult::text("  \nmore"), "write/edit: success"},
        {"render_ui", ToolResult::text(R"({"code":"<b/>","title":"  ","type":"chart"})"),
         "render_ui: chart ready"},
        {"render_ui", ToolResult::text(R"({"code":"x","title":" Sales "})"),
         "render_ui: visual ready: Sales"},
        {"render_ui", ToolResult::text(R"({"title":"x"})"), R"({"title":"x"})"},
        {"preview_media", ToolResult::text(R"({"fileName":"a.mp4"})"),
         "preview_media: media ready (a.mp4)"},
        {"preview_file", ToolResult::text(R"({"mediaType":"pdf"})"),
         "preview_file: pdf ready (unknown)"},
        {"preview_file", ToolResult::text("[1]"), "[1]"},
        {"grep", ToolResult::error("(no output)"), "(no output)"},
        {"grep", ToolResult{{}, true}, "(no output)"},
    };
    for (const auto& c : cases) {
        auto block = make_tool_result("id", c.tool, c.result);
        EXPECT_EQ(texts_of(block), one_text(c.shaped)) << c.tool << " " << c.shaped;
        EXPECT_EQ(block.is_error, c.result.is_error);
        EXPECT_EQ(block.tool_use_id, "id");
    }
}

// Known image types map to their own media type. Any other type, here image/bmp, is labelled Jpeg,
// and its data is kept.
TEST(ToolResultShaping, ImagesKeepTheirDataWithAKnownMediaType) {
    ToolResult result{{ToolContent::text("see"), ToolContent::image("AA", "image/webp"),
                       ToolContent::image("BB", "image/bmp")},
                      false};
    auto blocks = texts_of(make_tool_result("id", "read", result));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(std::get<ai::ImageBlock>(blocks[1]).source,
              (ai::ImageSource{"base64", ai::ImageMediaType::Webp, "AA", std::nullopt}));
    EXPECT_EQ(std::get<ai::ImageBlock>(blocks[2]).source.media_type, ai::ImageMediaType::Jpeg);
}

TEST(ToolResultShaping, BlockedContentAndHumanDenial) {
    EXPECT_EQ(build_blocked_tool_result_content(std::nullopt, "blocked by hook"),
              R"({"kind":"tool_blocked","reason":"blocked by hook","source":null})");
    EXPECT_EQ(build_blocked_tool_result_content(tools::ToolBlockSource::explicit_human_deny, "r"),
              R"({"kind":"tool_blocked","reason":"r","source":"explicit_human_deny"})");
    // A denial needs the error flag and text that starts with the prefix after trimming; the
    // prefix on a later line does not count, and an error flag is required.
    EXPECT_TRUE(is_explicit_human_deny_result(ToolResult::error("  Permission denied: no")));
    EXPECT_TRUE(is_explicit_human_deny_result(ToolResult{
        {ToolContent::image("A", "image/png"), ToolContent::text("Permission denied:")}, true}));
    EXPECT_FALSE(is_explicit_human_deny_result(ToolResult::text("Permission denied: no")));
    EXPECT_FALSE(is_explicit_human_deny_result(ToolResult::error("x\nPermission denied:")));
}

}  // namespace
}  // namespace agent
