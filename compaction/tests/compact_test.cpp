/*
 * Tests the compaction pipeline from the bottom up: tool-result trimming, cut selection, the three
 * summary paths of compact, error passing and the threshold check. SummarizerSpy records each
 * prompt and answers with a fixed value, so tests assert both the prompt text and the number of
 * summariser calls.
 */
#include "compaction/compact.h"

#include <gtest/gtest.h>

#include "compaction/cut_point.h"
#include "compaction/summary_prompt.h"
#include "compaction/tests/messages.h"
#include "compaction/tool_result_trim.h"

namespace compaction {
namespace {

using namespace testing;

// Reads the string content of the first block of a tool result message; std::get throws
// bad_variant_access if the message has another shape.
const std::string& result_text(const ai::Message& message) {
    const auto& blocks =
        std::get<std::vector<ai::UserContentBlock>>(std::get<ai::UserMessage>(message).content);
    return std::get<std::string>(std::get<ai::ToolResultUserBlock>(blocks[0]).content.value);
}

TEST(TrimToolResultText, ReplacesTextsOverTheByteLimit) {
    // Exactly 4000 bytes is at the limit and stays; one byte more is trimmed.
    EXPECT_EQ(trim_tool_result_text(std::string(4000, 'x'), 4000, 200), std::nullopt);
    std::string long_text = "  " + std::string(3999, 'y');
    // The preview takes the first 200 characters and is then trimmed, so the two leading spaces
    // leave 198 y's.
    EXPECT_EQ(trim_tool_result_text(long_text, 4000, 200),
              "[旧工具结果已裁剪]\n原始长度约 4001 chars，仅保留前 200 chars 预览。\n\n" +
                  std::string(198, 'y'));
    std::string blank_head = std::string(200, ' ') + std::string(3801, 'z');
    // A preview that is blank after trimming leaves the marker and length line with no preview
    // section.
    EXPECT_EQ(trim_tool_result_text(blank_head, 4000, 200),
              "[旧工具结果已裁剪]\n原始长度约 4001 chars，仅保留前 200 chars 预览。");
    EXPECT_EQ(trim_tool_result_text("abcdef", 3, 0),
              "[旧工具结果已裁剪]\n原始长度约 6 chars，仅保留前 0 chars 预览。");
}

TEST(TrimToolResultContent, JoinsTextBlocksAndNeverTouchesImages) {
    std::vector<ai::ToolResultBlock> texts{ai::TextBlock{"abc"}, ai::TextBlock{"def"}};
    // The texts are joined before counting; the reported length 7 is one more than their 6
    // characters, so the join adds one character between them.
    auto [joined, changed] = trim_tool_result_content(ai::ToolResultContent{texts}, 5, 2);
    EXPECT_TRUE(changed);
    std::vector<ai::ToolResultBlock> expected{
        ai::TextBlock{"[旧工具结果已裁剪]\n原始长度约 7 chars，仅保留前 2 chars 预览。\n\nab"}};
    EXPECT_EQ(joined, ai::ToolResultContent{expected});

    std::vector<ai::ToolResultBlock> with_image{ai::TextBlock{std::string(50, 'x')},
                                                ai::ImageBlock{}};
    // An image among the blocks leaves the content untouched and changed false, even with a text
    // block over the limit.
    auto [kept, image_changed] = trim_tool_result_content(ai::ToolResultContent{with_image}, 5, 2);
    EXPECT_FALSE(image_changed);
    EXPECT_EQ(kept, ai::ToolResultContent{with_image});
}

TEST(TrimOldToolResults, TrimsOnlyBeforeTheSecondToLastUserInput) {
    std::string big(4001, 'b');
    std::vector<ai::Message> two_turns{user("u1"), tool_call("a"), tool_result("a", big),
                                       user("u2"), tool_call("b"), tool_result("b", big)};
    // With two user inputs the boundary is u1 at index 0, so nothing lies before it.
    EXPECT_EQ(trim_old_tool_results(two_turns, 2, 4000, 200), two_turns);

    std::vector<ai::Message> three_turns = two_turns;
    three_turns.push_back(user("u3"));
    // Adding u3 moves the boundary to u2 at index 3, so the result at index 2 is trimmed while the
    // call before it is untouched.
    auto trimmed = trim_old_tool_results(three_turns, 2, 4000, 200);
    EXPECT_TRUE(result_text(trimmed[2]).starts_with("[旧工具结果已裁剪]\n原始长度约 4001 chars"));
    EXPECT_EQ(result_text(trimmed[5]), big);  // at or after the boundary (u2)
    EXPECT_EQ(trimmed[1], three_turns[1]);
    EXPECT_EQ(trim_old_tool_results(three_turns, 0, 4000, 200), three_turns);
}

TEST(CutPoint, KeepsTheNewestMessagesAndNeverStartsWithToolResults) {
    // Each message below costs 1 token ("u1", {} + "read" costs 2, "r" 1).
    std::vector<ai::Message> history{user("u1"),     tool_call("a"),        tool_result("a", "r"),
                                     tool_call("b"), tool_result("b", "r"), user("u2"),
                                     assistant("ok")};
    EXPECT_EQ(find_cut_point(history, 100), 0u);  // everything fits
    EXPECT_EQ(find_cut_point(history, 2), 5u);    // stops at u2
    // The walk stops on a tool result (index 4): forward to u2.
    EXPECT_EQ(find_cut_point(history, 3), 5u);
    // Stops on the answered tool call at index 3.
    EXPECT_EQ(find_cut_point(history, 5), 3u);
    // No valid cut at or after the stop: backward, tool calls first.
    std::vector<ai::Message> tail_results{user("u1"), tool_call("a"), tool_result("a", "r"),
                                          tool_result("b", "r"), tool_call("c")};
    // Budget 2 stops at index 3; neither it nor the unanswered call at 4 qualifies, and backward
    // the call at 1 has its result at 2.
    EXPECT_EQ(find_cut_point(tail_results, 2), 1u);  // a final unanswered call is never a cut
    std::vector<ai::Message> only_results{user("u1"), assistant("x"), tool_result("a", "r")};
    // Stops on the tool result; nothing qualifies forward, no tool call exists before it, and the
    // backward user-input search returns 0, which also means no cut.
    EXPECT_EQ(find_cut_point(only_results, 1), 0u);
    EXPECT_EQ(find_cut_point({}, 0), 0u);
}

// The returned summariser captures this, so the spy must outlive every config built from it.
struct SummarizerSpy {
    std::vector<std::string> prompts;
    std::expected<std::string, std::string> answer = "SUMMARY";

    Summarizer summarizer() {
        return [this](std::string prompt) {
            prompts.push_back(std::move(prompt));
            return answer;
        };
    }
};

CompactionConfig config_for(SummarizerSpy& spy, std::uint32_t keep_recent_tokens) {
    CompactionConfig config;
    config.summarizer = spy.summarizer();
    config.keep_recent_tokens = keep_recent_tokens;
    return config;
}

// Estimated tokens 4, 3, 4, 4, 2: a budget of 8 cuts at "second question".
std::vector<ai::Message> conversation() {
    return {user("first question"), assistant("first answer"), user("second question"),
            assistant("second answer"), user("third")};
}

TEST(Compact, WithoutACutKeepsEverythingAndAsksNobody) {
    SummarizerSpy spy;
    CompactionData record{"old summary", 1, std::nullopt};
    // The 17 estimated tokens stay under 1000, so there is no cut.
    auto result = compact(conversation(), "base", &record, config_for(spy, 1000));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->compacted_count, 0u);
    EXPECT_EQ(result->recent_messages, conversation());
    EXPECT_EQ(result->summary, "old summary");
    EXPECT_EQ(result->system_prompt, inject_summary_into_prompt("base", "old summary"));
    EXPECT_TRUE(spy.prompts.empty());
}

TEST(Compact, FirstSummaryRendersTheMessagesBeforeTheCut) {
    SummarizerSpy spy;
    // A whitespace-only summary counts as none, so the first-summary path runs despite the record.
    CompactionData blank{"  ", 0, std::nullopt};
    // Budget 8 is reached at index 2 with a sum of 10, and that message is a user input, so the
    // cut is 2.
    auto result = compact(conversation(), "base", &blank, config_for(spy, 8));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->compacted_count, 2u);
    ASSERT_EQ(spy.prompts.size(), 1u);
    EXPECT_EQ(spy.prompts[0], std::string(FIRST_SUMMARY_INSTRUCTIONS) +
                                  "User: first question\n\nAssistant: first answer");
    EXPECT_EQ(result->summary, "SUMMARY");
    EXPECT_EQ(result->system_prompt, inject_summary_into_prompt("base", "SUMMARY"));
    auto all = conversation();
    std::vector<ai::Message> kept(all.begin() + 2, all.end());
    EXPECT_EQ(result->recent_messages, kept);
}

TEST(Compact, UpdatesOrReusesAStoredSummary) {
    SummarizerSpy spy;
    CompactionData record{"S0", 1, std::nullopt};
    // covered 1 is below cut 2, so only message 1 is rendered for the update.
    auto updated = compact(conversation(), "base", &record, config_for(spy, 8));
    ASSERT_TRUE(updated);
    ASSERT_EQ(spy.prompts.size(), 1u);
    EXPECT_EQ(spy.prompts[0], build_update_prompt("S0", "Assistant: first answer"));

    CompactionData covering{"S1", 2, std::nullopt};
    // The same spy is reused; its prompt count staying at 1 shows the covering record was reused
    // without a call.
    auto reused = compact(conversation(), "base", &covering, config_for(spy, 8));
    ASSERT_TRUE(reused);
    EXPECT_EQ(spy.prompts.size(), 1u);
    EXPECT_EQ(reused->summary, "S1");
    EXPECT_EQ(reused->compacted_count, 2u);
}

TEST(Compact, ReturnsTheSummarizersErrorUnchanged) {
    SummarizerSpy spy;
    spy.answer = std::unexpected(std::string("summarizer returned empty result"));
    auto result = compact(conversation(), "base", nullptr, config_for(spy, 8));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "summarizer returned empty result");
}

TEST(Threshold, UsesUsageWhenGivenElseEstimates) {
    CompactionConfig config;
    config.context_window = 100;
    config.reserve_tokens = 40;
    std::vector<ai::Message> big{user(std::string(244, 'x'))};    // 61 tokens
    std::vector<ai::Message> small{user(std::string(240, 'x'))};  // 60 tokens
    EXPECT_TRUE(check_threshold(big, config, std::nullopt));
    EXPECT_FALSE(check_threshold(small, config, std::nullopt));
    // Only the input and cache-read fields count; the two 999 values are ignored.
    ai::TokenUsage usage{50, 999, 999, 11};
    EXPECT_TRUE(check_threshold(small, config, usage));  // 50 + 11 cache reads
    usage.cache_read_input_tokens = 10;
    // Usage overrides the estimate: 50 plus 10 is 60, not over, although the messages estimate 61.
    EXPECT_FALSE(check_threshold(big, config, usage));
    ai::TokenUsage wrapping{0xFFFFFFFFu, 0, std::nullopt, 2};  // wraps to 1
    EXPECT_FALSE(check_threshold(big, config, wrapping));
    config.reserve_tokens = 200;
    // Reserve 200 exceeds the window, so the limit is 0 and 60 tokens are over.
    EXPECT_TRUE(check_threshold(small, config, std::nullopt));
    config.enabled = false;
    EXPECT_FALSE(check_threshold(big, config, std::nullopt));
}

}  // namespace
}  // namespace compaction
