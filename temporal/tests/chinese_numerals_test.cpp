/*
 * Checks read_chinese_numeral over a table of texts, each paired with the value the whole text
 * must give, or with nullopt when it must give none.
 */
#include "temporal/chinese_numerals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace temporal {
namespace {

struct Numeral {
    std::string_view text;
    // nullopt means the whole text is no number, even where a prefix of it is one, as in 十二十 or
    // 零五5.
    std::optional<std::int64_t> value;
};

TEST(ChineseNumeral, ReadsTheWholeNumberOrNothing) {
    // Going by the rows, 二零一六 and 2016 read digit by digit, while 三四 and 一二三 read as nothing; 廿
    // and 卅 stand for 20 and 30.
    const std::vector<Numeral> numerals = {
        // Digits, numerals after a zero and years digit by digit.
        {"零五", 5},
        {"〇五", 5},
        {"零5", 5},
        {"零05", 5},
        {"05", 5},
        {"二零一六", 2016},
        {"二〇一六", 2016},
        {"2016", 2016},
        {"２０１６", 2016},
        {"０５", 5},
        {"零", 0},
        {"三", 3},
        // With a ten.
        {"十", 10},
        {"十二", 12},
        {"二十", 20},
        {"二十五", 25},
        {"廿", 20},
        {"廿五", 25},
        {"卅", 30},
        {"卅一", 31},
        {"三十", 30},
        {"五十九", 59},
        {"两", 2},
        {"兩", 2},
        // Anything else is no number.
        {"", std::nullopt},
        {"两两", std::nullopt},
        {"三四", std::nullopt},
        {"一二三", std::nullopt},
        {"三五", std::nullopt},
        {"3零5", std::nullopt},
        {"一3", std::nullopt},
        {"2十5", std::nullopt},
        {"零五5", std::nullopt},
        {"二两", std::nullopt},
        {"十十", std::nullopt},
        {"十零", std::nullopt},
        {"零十", std::nullopt},
        {"二廿", std::nullopt},
        {"十二十", std::nullopt},
        {"一二十", std::nullopt},
        {"百", std::nullopt},
        {"一百", std::nullopt},
        {"三点", std::nullopt},
        {"1234567890", std::nullopt},
    };
    for (const auto& [text, value] : numerals) {
        // Names the failing text, since every row shares one test.
        SCOPED_TRACE(std::string(text));
        // Compares whole optionals, so a value where nullopt is expected also fails.
        EXPECT_EQ(read_chinese_numeral(text), value);
    }
}

}  // namespace
}  // namespace temporal
