/*
 * Cuts text into string_views using a dictionary of lines holding a word, a count and a tag. Known
 * words follow the most likely path. ASCII runs stay whole, and every other character or
 * whitespace run stands as its own piece.
 */
#include "tools/tool_search/segmenter.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

using Words = std::vector<std::string_view>;

TEST(SegmenterTest, TakesTheMostLikelyPathThroughTheDictionary) {
    const Segmenter segmenter("中国 100 ns\n中国人 1 n\n人民 1000 n\n民 5 n\n");
    // Counts decide between cuts: 中国 and 人民 (100 and 1000) win over 中国人 and 民 (1 and 5).
    EXPECT_EQ(segmenter.cut("中国人民"), (Words{"中国", "人民"}));
    // 喂 is in no word: it stands alone, nothing is guessed around it.
    EXPECT_EQ(segmenter.cut("喂中国人"), (Words{"喂", "中国人"}));
}

TEST(SegmenterTest, KeepsAsciiRunsWholeAndSplitsTheRest) {
    const Segmenter segmenter("发送 585 v\n邮件 436 n\n");
    const struct {
        std::string_view text;
        Words words;
    } cases[] = {
        {"send-email v1.2 c++", {"send-email", " ", "v1.2", " ", "c++"}},
        {"发送email邮件", {"发送", "email", "邮件"}},
        {"what? a \t b", {"what", "?", " ", "a", " \t ", "b"}},
        {"café，ok", {"caf", "é", "，", "ok"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(segmenter.cut(c.text), c.words) << c.text;
}

TEST(SegmenterTest, BuiltInDictionaryCutsCommonWords) {
    EXPECT_EQ(Segmenter::shared().cut("发送邮件到邮箱"), (Words{"发送", "邮件", "到", "邮箱"}));
    // shared() returns the same built-in instance on every call.
    EXPECT_EQ(&Segmenter::shared(), &Segmenter::shared());
}

}  // namespace
}  // namespace tools
