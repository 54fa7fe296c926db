/*
 * Pins the tokenizer-free estimates and the overflow phrase check. Text costs one token per
 * started group of four bytes, and images cost 1000 each. A message costs the sum over its block
 * kinds, and redacted thinking counts nothing. The overflow check matches phrases regardless of
 * case.
 */
#include "compaction/token_estimate.h"

#include <gtest/gtest.h>

#include "compaction/tests/messages.h"

namespace compaction {
namespace {

using namespace testing;

ai::ImageBlock image() {
    return ai::ImageBlock{ai::ImageSource{"base64", ai::ImageMediaType::Png, "AAAA", {}}};
}

TEST(TokenEstimate, CountsBytesInGroupsOfFourAndImagesAsAThousand) {
    EXPECT_EQ(estimate_text_tokens(""), 0u);
    EXPECT_EQ(estimate_text_tokens("a"), 1u);
    EXPECT_EQ(estimate_text_tokens("abcd"), 1u);
    EXPECT_EQ(estimate_text_tokens("abcde"), 2u);
    // One CJK character is three bytes, so it rounds up to 1; two are six bytes and give (6+3)/4 =
    // 2.
    EXPECT_EQ(estimate_text_tokens("中"), 1u);
    EXPECT_EQ(estimate_text_tokens("中文"), 2u);

    struct Case {
        const char* what;
        ai::Message message;
        std::uint32_t tokens;
    };
    std::vector<ai::ToolResultBlock> two_images{image(), image()};
    // Worked sums: "hello" is 5 bytes, giving 2; two images give 2000; "abcdefgh" gives 2 plus
    // 1000 for the image; 400 bytes of redacted thinking give 0; "abcde" gives 2 and "ab" gives 1,
    // for 3.
    const Case cases[] = {
        {"plain user text", user("hello"), 2},
        {"empty block list", ai::UserMessage{std::vector<ai::UserContentBlock>{}}, 0},
        {"tool result of two images",
         ai::UserMessage{std::vector<ai::UserContentBlock>{
             ai::ToolResultUserBlock{"id", ai::ToolResultContent{two_images}, true}}},
         2000},
        {"user text and image",
         ai::UserMessage{std::vector<ai::UserContentBlock>{ai::TextBlock{"abcdefgh"}, image()}},
         1002},
        {"tool call {} named read", tool_call("x"), 2},
        {"redacted thinking",
         ai::AssistantMessage{{ai::RedactedThinkingBlock{std::string(400, 'x')}}, {}, {}}, 0},
        {"thinking and text",
         ai::AssistantMessage{{ai::ThinkingBlock{"abcde"}, ai::TextBlock{"ab"}}, {}, {}}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(c.message), c.tokens) << c.what;
}

TEST(ContextOverflow, MatchesThePhrasesInAnyCase) {
    // Upper case still matches, because the error text is lower-cased before the search.
    EXPECT_TRUE(is_context_overflow("HTTP 400: This model's MAXIMUM CONTEXT LENGTH is 8192"));
    EXPECT_TRUE(is_context_overflow("Context Window exceeded"));
    EXPECT_TRUE(is_context_overflow("max_tokens must be positive"));
    // Each of these hits a listed phrase as a plain substring, whatever the surrounding text says.
    EXPECT_TRUE(is_context_overflow("input_tokens: 300000"));
    EXPECT_TRUE(is_context_overflow("exceeds the model's maximum context"));
    EXPECT_TRUE(is_context_overflow("PAYLOAD TOO LARGE"));
    // No listed phrase occurs here, so neither this nor the empty string is taken as an overflow.
    EXPECT_FALSE(is_context_overflow("Rate limited: HTTP 429: slow down"));
    EXPECT_FALSE(is_context_overflow(""));
}

}  // namespace
}  // namespace compaction
