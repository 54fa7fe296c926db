#include <array>
#include <charconv>
#include <utility>

#include "platform/unicode.h"
#include "temporal/calendar_compute.h"
#include "temporal/language_rules.h"

namespace temporal {
namespace {

using platform::LazyRegex;
using platform::RegexCaptures;
using Readings = std::vector<Reading>;

#define NUM "([零〇一二三四五六七八九十两兩\\d]+)"
#define WEEK_WORD "(?:周|週|星期|礼拜|禮拜)"

const LazyRegex kNow{"现在|現在|此刻"};
const LazyRegex kRelativeDay{"大后天|大後天|大前天|后天|後天|前天|明天|今天|昨天|明日|今日|昨日"};
const LazyRegex kPartOfDay{"今晚|明晚|昨晚|今早|明早|早上|早晨|上午|中午|下午|傍晚|晚上|凌晨|夜里|夜裡"};
const LazyRegex kClock{NUM "(?:点|點|时|時)(?:(半)|" NUM "分?)?"};
const LazyRegex kWeekday{"(这|這|本|下|上)?(?:个|個)?" WEEK_WORD "([一二三四五六日天])"};
const LazyRegex kWeek{"(这|這|本|下|上)(?:个|個)?" WEEK_WORD};
const LazyRegex kMonth{"本月|这个月|這個月|下个月|下個月|下月|上个月|上個月|上月"};
const LazyRegex kYear{"今年|明年|去年|前年|后年|後年"};
const LazyRegex kOffset{NUM "(个|個)?(分钟|分鐘|小时|小時|钟头|鐘頭|天|日|周|週|星期|礼拜|禮拜|月|年)"
                        "(以后|以後|之后|之後|后|後|以前|之前|前)"};
const LazyRegex kDate{"(?:(\\d{4})年)?" NUM "月" NUM "(?:日|号|號)"};

#undef NUM
#undef WEEK_WORD

template <std::size_t N>
std::optional<int> lookup(const std::array<std::pair<std::string_view, int>, N>& table,
                          std::string_view key) {
    for (const auto& [name, value] : table)
        if (name == key) return value;
    return std::nullopt;
}

std::optional<std::int64_t> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto value = parse_chinese_number(*text);
    if (!value) return std::nullopt;
    return *value;
}

void read_now(const RegexCaptures&, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    out.push_back(finished_reading(begin, end, TimeInstant{Grain::Second, c.reference}));
}

void read_relative_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    static constexpr std::array<std::pair<std::string_view, int>, 12> kOffsets = {{
        {"大后天", 3}, {"大後天", 3}, {"大前天", -3}, {"后天", 2}, {"後天", 2}, {"前天", -2},
        {"明天", 1}, {"今天", 0}, {"昨天", -1}, {"明日", 1}, {"今日", 0}, {"昨日", -1},
    }};
    out.push_back(day_reading(begin, end, add_days(c.today(), *lookup(kOffsets, *m.group(0)))));
}

void read_part_of_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext& c, Readings& out) {
    struct Part {
        std::string_view word;
        PartOfDay part;
        std::optional<int> day_offset;
    };
    static const std::array<Part, 15> kParts = {{
        {"今晚", {18, 24, 12}, 0}, {"明晚", {18, 24, 12}, 1}, {"昨晚", {18, 24, 12}, -1},
        {"今早", {6, 12, 0}, 0},   {"明早", {6, 12, 0}, 1},   {"早上", {6, 12, 0}, {}},
        {"早晨", {6, 12, 0}, {}},  {"上午", {8, 12, 0}, {}},  {"中午", {11, 13, 6}, {}},
        {"下午", {12, 18, 12}, {}}, {"傍晚", {17, 19, 12}, {}}, {"晚上", {18, 24, 12}, {}},
        {"凌晨", {0, 6, 0}, {}},   {"夜里", {18, 24, 12}, {}}, {"夜裡", {18, 24, 12}, {}},
    }};
    for (const auto& part : kParts) {
        if (part.word != *m.group(0)) continue;
        Reading reading;
        reading.begin = begin;
        reading.end = end;
        reading.part = part.part;
        if (part.day_offset) {
            reading.day = add_days(c.today(), *part.day_offset);
            reading.out_of_range = !reading.day;
        }
        out.push_back(reading);
    }
}

void read_clock(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                Readings& out) {
    const auto hour = number(m.group(1));
    const auto minute = m.group(2) ? std::optional<std::int64_t>(30) : number(m.group(3));
    if (!hour || *hour > 23 || (m.group(3) && !minute) || minute.value_or(0) > 59) return;
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.clock = ClockTime{static_cast<int>(*hour), static_cast<int>(minute.value_or(0)),
                              minute ? Grain::Minute : Grain::Hour, *hour >= 1 && *hour <= 11};
    out.push_back(reading);
}

std::optional<int> relative_weeks(std::optional<std::string_view> prefix) {
    if (!prefix) return std::nullopt;
    if (*prefix == "下") return 1;
    if (*prefix == "上") return -1;
    return 0;
}

void read_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    const auto weekday = parse_weekday(*m.group(2));
    out.push_back(day_reading(begin, end, weekday_day(c.today(), *weekday, relative_weeks(m.group(1)))));
}

std::optional<TimeInstant> instant_on(std::optional<date::local_days> day, Grain grain) {
    if (!day) return std::nullopt;
    return TimeInstant{grain, WallClock{*day}};
}

void read_week(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    out.push_back(finished_reading(
        begin, end, instant_on(week_start(c.today(), *relative_weeks(m.group(1))), Grain::Week)));
}

void read_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                const ReadingContext& c, Readings& out) {
    const std::string_view word = *m.group(0);
    const int offset = word.starts_with("下") ? 1 : word.starts_with("上") ? -1 : 0;
    out.push_back(finished_reading(begin, end, instant_on(month_start(c.today(), offset), Grain::Month)));
}

void read_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> kOffsets = {{
        {"今年", 0}, {"明年", 1}, {"去年", -1}, {"前年", -2}, {"后年", 2}, {"後年", 2},
    }};
    out.push_back(finished_reading(
        begin, end, instant_on(year_start(c.today(), *lookup(kOffsets, *m.group(0))), Grain::Year)));
}

void read_offset(const RegexCaptures& m, std::size_t begin, std::size_t end,
                 const ReadingContext& c, Readings& out) {
    const std::string_view unit = *m.group(3);
    // "3月前" reads as "before March"; a count of months needs 个.
    if (unit == "月" && !m.group(2)) return;
    const auto count = number(m.group(1));
    if (!count) return;
    const std::string_view direction = *m.group(4);
    const bool backwards = direction.ends_with("前");
    const std::int64_t signed_count = backwards ? -*count : *count;
    std::optional<TimeInstant> instant;
    if (unit == "分钟" || unit == "分鐘") {
        if (const auto time = add_seconds(c.reference, signed_count * 60))
            instant = TimeInstant{Grain::Minute, *time};
    } else if (unit == "小时" || unit == "小時" || unit == "钟头" || unit == "鐘頭") {
        if (const auto time = add_seconds(c.reference, signed_count * 3600))
            instant = TimeInstant{Grain::Hour, *time};
    } else if (unit == "天" || unit == "日") {
        instant = instant_on(add_days(c.today(), signed_count), Grain::Day);
    } else if (unit == "月") {
        instant = instant_on(month_start(c.today(), signed_count), Grain::Month);
    } else if (unit == "年") {
        instant = instant_on(year_start(c.today(), signed_count), Grain::Year);
    } else {
        instant = instant_on(week_start(c.today(), signed_count), Grain::Week);
    }
    out.push_back(finished_reading(begin, end, instant));
}

void read_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    std::optional<std::int64_t> year;
    if (const auto digits = m.group(1)) {
        std::int64_t value = 0;
        std::from_chars(digits->data(), digits->data() + digits->size(), value);
        year = value;
    }
    const auto month = number(m.group(2));
    const auto day = number(m.group(3));
    if (!month || !day) return;
    if (const auto date = calendar_day(c.today(), year, *month, *day))
        out.push_back(day_reading(begin, end, date));
}

constexpr std::array<ReadingRule, 10> kRules = {{
    {&kNow, read_now},
    {&kRelativeDay, read_relative_day},
    {&kPartOfDay, read_part_of_day},
    {&kClock, read_clock},
    {&kWeekday, read_weekday},
    {&kWeek, read_week},
    {&kMonth, read_month},
    {&kYear, read_year},
    {&kOffset, read_offset},
    {&kDate, read_date},
}};

}  // namespace

std::span<const ReadingRule> chinese_rules() { return kRules; }

bool is_chinese_separator(std::string_view between) {
    return platform::is_blank(between) || between == "的";
}

}  // namespace temporal
