// The Chinese "Nth (or last) weekday of a month" rule («下个月第二个星期一»), which is
// computed here rather than left to the expression parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "temporal/resolution.h"

namespace temporal {

// A Chinese numeral: ASCII digits (as a u32), one numeral character, or the forms 十X, T十
// and T十X; any other text reads as its first character alone. None when unreadable.
std::optional<std::uint32_t> parse_chinese_number(std::string_view text);

// 日 and 天 are 0 (Sunday), 一 to 六 are 1 to 6.
std::optional<std::uint32_t> parse_weekday(std::string_view text);

// The months a period names: 本月, 上个月, 下个月, 这个月 (either script), or N个月前/后.
std::optional<std::int32_t> parse_month_offset(std::string_view period);

// The day of the `ordinal`-th (from 1; -1 for the last) `weekday` (0 Sunday) of a month,
// or none when the month has no such day.
std::optional<date::year_month_day> nth_weekday_of_month(std::int64_t year, unsigned month,
                                                         std::uint32_t weekday,
                                                         std::int64_t ordinal);

// The rule applied to the whole normalised text; none when it does not apply.
std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized_text,
                                                               TemporalLanguage language,
                                                               const ReferenceTime& reference,
                                                               std::string_view timezone);

}  // namespace temporal
