/*
 * Resolves phrases that name the nth or last weekday of a month, counted from the reference date's
 * month, into a calendar date. try_resolve_calendar_compute matches the pattern and turns its
 * captures into a month offset, an ordinal and a weekday with the parse helpers. It then shifts
 * the reference month and lets nth_weekday_of_month pick the day. Any step that fails gives no
 * resolution.
 */
#include "temporal/calendar_compute.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/regex.h"
#include "platform/replace_all.h"
#include "platform/unicode.h"

namespace temporal {
namespace {

// Group 1 is the optional period: a fixed month or year phrase, or a count of months or years
// followed by a direction. Group 2 is the ordinal, as numerals, digits or the last-marker, and
// group 3 is the weekday character. The trailing .* lets any text follow.
constexpr std::string_view kPattern =
    "^(?:(去年|明年|今年|上个月|上個月|下个月|下個月|这个月|這個月|本月|"
    "(?:[一二三四五六七八九十两兩\\d]+)(?:个|個)?(?:年|月)[前后後])的?)?"
    "(?:第)?([一二三四五六七八九十两兩\\d]+|最后一?|最後一?)(?:个|個)?(?:星期|周|週)"
    "([一二三四五六日天]).*$";

const platform::LazyRegex kCalendarPattern{kPattern};

// Maps single numeral characters to their values. A character outside the table gives none, which
// makes every composite form that contains it fail.
std::optional<std::uint32_t> numeral_value(char32_t c) {
    static constexpr std::array<std::pair<char32_t, std::uint32_t>, 13> kNumerals = {{
        {U'零', 0}, {U'一', 1}, {U'二', 2}, {U'两', 2}, {U'兩', 2}, {U'三', 3}, {U'四', 4},
        {U'五', 5}, {U'六', 6}, {U'七', 7}, {U'八', 8}, {U'九', 9}, {U'十', 10},
    }};
    for (const auto& [numeral, value] : kNumerals)
        if (numeral == c) return value;
    return std::nullopt;
}

bool all_ascii_digits(std::string_view text) {
    for (char c : text)
        if (!platform::is_ascii_digit(c)) return false;
    return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Removes every repeat of the suffix, not just one.
std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
    while (ends_with(text, suffix)) text.remove_suffix(suffix.size());
    return text;
}

}  // namespace

// ASCII digit strings go through from_chars, so a value above the uint32 range fails rather than
// wrapping. Other text is read as one numeral, a leading ten plus units, tens times ten, or tens,
// ten and units: 三十五 gives 3*10+5 = 35, and 十二 gives 12.
std::optional<std::uint32_t> parse_chinese_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (all_ascii_digits(text)) {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    const auto points = platform::characters_of(text);
    const auto value = [&](std::size_t i) { return numeral_value(points[i]); };
    if (points.size() == 1) return value(0);
    if (points.size() == 2 && points[0] == U'十') {
        const auto units = value(1);
        if (!units) return std::nullopt;
        return 10 + *units;
    }
    if (points.size() == 2 && points[1] == U'十') {
        const auto tens = value(0);
        if (!tens) return std::nullopt;
        return *tens * 10;
    }
    if (points.size() == 3 && points[1] == U'十') {
        const auto tens = value(0);
        const auto units = value(2);
        if (!tens || !units) return std::nullopt;
        return *tens * 10 + *units;
    }
    return value(0);
}

// Both Sunday characters give 0, matching the c_encoding values that nth_weekday_of_month compares
// against.
std::optional<std::uint32_t> parse_weekday(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> kWeekdays = {{
        {"日", 0}, {"天", 0}, {"一", 1}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5}, {"六", 6},
    }};
    for (const auto& [name, value] : kWeekdays)
        if (name == text) return value;
    return std::nullopt;
}

// Fixed phrases give 0, -1 or +1 directly. Otherwise traditional forms are folded, the month words
// are removed, and the final direction character sets the sign, so 三个月前 becomes 三前, then -3.
std::optional<std::int32_t> parse_month_offset(std::string_view period) {
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 7> kFixed = {{
        {"本月", 0}, {"上个月", -1}, {"上個月", -1}, {"下个月", 1}, {"下個月", 1},
        {"这个月", 0}, {"這個月", 0},
    }};
    for (const auto& [phrase, offset] : kFixed)
        if (phrase == period) return offset;
    std::string text(period);
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"個", "个"},
                                   {"後", "后"}, {"个月", ""}, {"月", ""}})
        text = platform::replace_all(text, from, to);
    int sign = 0;
    if (ends_with(text, "前")) sign = -1;
    if (ends_with(text, "后")) sign = 1;
    if (sign == 0) return std::nullopt;
    // Both direction characters are three bytes in UTF-8, so this drops exactly the sign character
    // before the count is read.
    const auto count = parse_chinese_number(std::string_view(text).substr(0, text.size() - 3));
    // Counts above INT32_MAX are rejected, so neither the cast nor the negation can overflow.
    if (!count || *count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return sign * static_cast<std::int32_t>(*count);
}

std::optional<date::year_month_day> nth_weekday_of_month(std::int64_t year, unsigned month,
                                                         std::uint32_t weekday,
                                                         std::int64_t ordinal) {
    // Years outside 0–9999 and out-of-range months or weekdays give none; weekday uses 0 for
    // Sunday.
    if (year < 0 || year > 9999 || month < 1 || month > 12 || weekday > 6) return std::nullopt;
    const date::year_month first{date::year{static_cast<int>(year)}, date::month{month}};
    const auto last_day = static_cast<std::int64_t>(
        static_cast<unsigned>(date::year_month_day_last{first / date::last}.day()));
    std::int64_t day = 0;
    if (ordinal >= 1) {
        const auto first_weekday = date::weekday{date::sys_days{first / 1}}.c_encoding();
        // Counts the days from the 1st to the first match, then adds whole weeks. If the 1st is
        // weekday 3 and the target is 1, the second one is 1 + 5 + 7 = day 13.
        day = 1 + (weekday + 7 - first_weekday) % 7 + 7 * (ordinal - 1);
        // An ordinal past the month's last matching weekday, such as a fifth one that does not
        // occur, gives none.
        if (day > last_day) return std::nullopt;
    } else if (ordinal == -1) {
        const auto last_weekday =
            date::weekday{date::sys_days{first / date::last}}.c_encoding();
        // Steps back from the last day: a last day of 31 on weekday 2 with target 5 gives 31 - 4 =
        // day 27.
        day = last_day - (last_weekday + 7 - weekday) % 7;
    } else {
        // Ordinal 0 and negatives other than -1 give none.
        return std::nullopt;
    }
    return first / date::day{static_cast<unsigned>(day)};
}

std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized_text,
                                                               TemporalLanguage language,
                                                               const ReferenceTime& reference,
                                                               std::string_view timezone) {
    const auto match = kCalendarPattern->captures(normalized_text);
    if (!match) return std::nullopt;
    const auto period_group = match->group(1);
    // Without a period part the pattern alone yields no resolution.
    if (!period_group) return std::nullopt;
    const std::string_view period = strip_trailing(*period_group, "的");
    // Year-based periods are rejected here; only month offsets are computed.
    if (period.find("年") != std::string_view::npos) return std::nullopt;
    const auto month_offset = parse_month_offset(period);
    if (!month_offset) return std::nullopt;

    const std::string_view ordinal_text = *match->group(2);
    // -1 stands for the last-marker forms, which nth_weekday_of_month treats as the last
    // occurrence.
    std::int64_t ordinal = -1;
    if (!starts_with(ordinal_text, "最后") && !starts_with(ordinal_text, "最後")) {
        const auto number = parse_chinese_number(ordinal_text);
        if (!number) return std::nullopt;
        ordinal = *number;
    }
    const auto weekday = parse_weekday(*match->group(3));
    if (!weekday) return std::nullopt;

    const date::year_month_day today{date::floor<date::days>(reference.wall_clock())};
    // Counts months from year zero, so the offset can carry across year boundaries.
    const std::int64_t months_since_year_zero = static_cast<std::int64_t>(static_cast<int>(today.year())) * 12 +
                                   (static_cast<unsigned>(today.month()) - 1) + *month_offset;
    // Floor division keeps negative totals in the right year: a total of -1 gives (-12)/12 = year
    // -1 and month 12. Likewise January of year Y with offset -1 gives year Y-1, month 12.
    const std::int64_t year = months_since_year_zero >= 0 ? months_since_year_zero / 12
                                                          : (months_since_year_zero - 11) / 12;
    const auto month = static_cast<unsigned>(months_since_year_zero - year * 12 + 1);
    const auto day = nth_weekday_of_month(year, month, *weekday, ordinal);
    if (!day) return std::nullopt;

    TemporalResolution result =
        empty_resolution(language, std::string(normalized_text), reference, timezone);
    const WallClock target{date::local_days{*day}};
    result.matched = true;
    result.kind = TemporalKind::Date;
    result.scope = TemporalScope::CalendarCompute;
    result.target_date = format_date(target);
    result.target_weekday = format_weekday(target);
    result.matched_expression = std::string(*match->group(0));
    // Records the month offset, the ordinal (with -1 for last) and the weekday number that
    // produced the date.
    result.calendar_compute_metadata = CalendarComputeMetadata{
        "nth_weekday_of_month", 0, *month_offset, static_cast<std::int32_t>(ordinal), *weekday};
    return result;
}

}  // namespace temporal
