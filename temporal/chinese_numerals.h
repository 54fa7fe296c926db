// Whole numbers as Chinese text writes them in clock times, dates and years.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace temporal {

// A number in ASCII or full-width digits (2016, ０５), one numeral (五), numerals digit by
// digit after a zero or as a year (零五 5, 零5 5, 二零一六 2016), or numerals with a ten
// (十 10, 十二 12, 二十五 25, 廿五 25, 卅一 31, 三十 30); 两 and 兩 alone are 2. None for any
// other text (三四 is "three or four"), so that a number is read whole or not at all.
std::optional<std::int64_t> read_chinese_numeral(std::string_view text);

}  // namespace temporal
