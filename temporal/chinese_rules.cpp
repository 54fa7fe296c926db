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
#define RELATIVE "(下下|上上|这|這|本|下|上)"
#define MONTH_PERIOD \
    "(本月|这个月|這個月|下下个月|下下個月|下下月|下个月|下個月|下月|上上个月|上上個月|上上月|上个月|上個月|上月)"
#define YEAR_PERIOD "(今年|明年|去年|前年|后年|後年|\\d{4}年)"

const LazyRegex kNow{"现在|現在|此刻"};
const LazyRegex kRelativeDay{"大后天|大後天|大前天|后天|後天|前天|明天|今天|昨天|明日|今日|昨日"};
const LazyRegex kPartOfDay{"今晚|明晚|昨晚|今早|明早|早上|早晨|上午|中午|下午|傍晚|晚上|凌晨|夜里|夜裡"};
const LazyRegex kClock{NUM "(?:点|點|时|時)(?:钟|鐘)?(?:(半)|(一刻|三刻)|" NUM "分?)?"};
const LazyRegex kMidnight{"午夜"};
const LazyRegex kWeekday{RELATIVE "?(?:个|個)?" WEEK_WORD "([一二三四五六日天])"};
const LazyRegex kWeek{RELATIVE "(?:个|個)?" WEEK_WORD};
const LazyRegex kWeekend{RELATIVE "?(?:个|個)?(?:周末|週末)"};
const LazyRegex kMonth{MONTH_PERIOD};
const LazyRegex kYear{"今年|明年|去年|前年|后年|後年"};
const LazyRegex kQuarter{"(本|这个|這個|下个|下個|下|上个|上個|上)季度"};
const LazyRegex kNamedQuarter{"(?:" YEAR_PERIOD "的?)?(?:第?([一二三四1-4])季度|[Qq]([1-4]))"};
const LazyRegex kOffset{"(?:" NUM "(个|個)?(半)?|(半)(?:个|個)?)"
                        "(分钟|分鐘|小时|小時|钟头|鐘頭|天|日|周|週|星期|礼拜|禮拜|月|年)"
                        "(以后|以後|之后|之後|后|後|以前|之前|前)"};
const LazyRegex kDate{"(?:" YEAR_PERIOD "的?)?" NUM "月" NUM "(?:日|号|號)"};
const LazyRegex kDayOfMonth{"(?:" MONTH_PERIOD "的?)?" NUM "(?:日|号|號)"};
const LazyRegex kDateWords{"[零〇一二三四五六七八九十两兩\\d]+(?:月|日|号|號)|第[零〇一二三四五六七八九十两兩\\d]+"};

// Words with time meaning, for the guard.
const LazyRegex kTimeWords{"\\d+|[零〇一二三四五六七八九十两兩廿卅]+(?:点|點|时|時|号|號|日|月|年|分|秒|刻|个|個|周|週|天|小时|小時)|"
                           "[零半刻秒廿卅]|早上|早晨|上午|中午|下午|傍晚|晚上|凌晨|夜里|夜裡|今晚|明晚|"
                           "今早|明早|今天|明天|昨天|后天|後天|前天|(?:周|週|星期|礼拜|禮拜)[一二三四五六日天]|"
                           "北京时间|北京時間|(?i:utc|gmt)"};
// Words that may stand between a reading and the word next to it.
constexpr std::array<std::string_view, 9> kJoiningWords = {"的", ",", "，", "、", "到", "至", "或", "和", "~"};

#undef NUM
#undef WEEK_WORD
#undef RELATIVE
#undef MONTH_PERIOD
#undef YEAR_PERIOD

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

void push_clock(std::size_t begin, std::size_t end, ClockTime clock, Readings& out) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.clock = clock;
    out.push_back(reading);
}

void read_clock(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                Readings& out) {
    const auto hour = number(m.group(1));
    std::optional<std::int64_t> minute = number(m.group(4));
    if (m.group(2)) minute = 30;
    if (m.group(3)) minute = *m.group(3) == "一刻" ? 15 : 45;
    if (!hour || *hour > 23 || (m.group(4) && !minute) || minute.value_or(0) > 59) return;
    push_clock(begin, end,
               ClockTime{static_cast<int>(*hour), static_cast<int>(minute.value_or(0)),
                         minute ? Grain::Minute : Grain::Hour, *hour >= 1 && *hour <= 11},
               out);
}

void read_midnight(const RegexCaptures&, std::size_t begin, std::size_t end, const ReadingContext&,
                   Readings& out) {
    push_clock(begin, end, ClockTime{0, 0, Grain::Hour, false}, out);
}

// Periods on from the current one: one for each leading 下, back for each 上.
int relative_count(std::string_view word) {
    int count = 0;
    for (; word.starts_with("下"); word.remove_prefix(std::string_view("下").size())) ++count;
    for (; word.starts_with("上"); word.remove_prefix(std::string_view("上").size())) --count;
    return count;
}

std::optional<int> relative_weeks(std::optional<std::string_view> prefix) {
    if (!prefix) return std::nullopt;
    return relative_count(*prefix);
}

void read_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    const auto weekday = parse_weekday(*m.group(2));
    out.push_back(day_reading(begin, end, weekday_day(c.today(), *weekday, relative_weeks(m.group(1)))));
}

void read_weekend(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    out.push_back(day_reading(begin, end, weekday_day(c.today(), 6, relative_weeks(m.group(1)).value_or(0))));
}

void read_week(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    out.push_back(finished_reading(begin, end,
                                   period_instant(c.today(), Grain::Week, relative_count(*m.group(1)))));
}

void read_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                const ReadingContext& c, Readings& out) {
    out.push_back(finished_reading(begin, end,
                                   period_instant(c.today(), Grain::Month, relative_count(*m.group(0)))));
}

void read_quarter(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    out.push_back(finished_reading(
        begin, end, period_instant(c.today(), Grain::Quarter, relative_count(*m.group(1)))));
}

// The year a period names (今年, 明年, 2025年, ...), or the current one without a period.
std::int64_t year_of(std::optional<std::string_view> period, const ReadingContext& c) {
    static constexpr std::array<std::pair<std::string_view, int>, 6> kOffsets = {{
        {"今年", 0}, {"明年", 1}, {"去年", -1}, {"前年", -2}, {"后年", 2}, {"後年", 2},
    }};
    const std::int64_t this_year = static_cast<int>(date::year_month_day{c.today()}.year());
    if (!period) return this_year;
    if (const auto offset = lookup(kOffsets, *period)) return this_year + *offset;
    std::int64_t value = 0;
    std::from_chars(period->data(), period->data() + period->size(), value);
    return value;
}

void read_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    const std::int64_t this_year = year_of(std::nullopt, c);
    out.push_back(finished_reading(
        begin, end, period_instant(c.today(), Grain::Year, year_of(*m.group(0), c) - this_year)));
}

void read_named_quarter(const RegexCaptures& m, std::size_t begin, std::size_t end,
                        const ReadingContext& c, Readings& out) {
    const std::string_view quarter = m.group(3) ? *m.group(3) : *m.group(2);
    const auto number_of_quarter = number(quarter);
    if (!number_of_quarter) return;
    out.push_back(finished_reading(begin, end,
                                   quarter_of_year(year_of(m.group(1), c), *number_of_quarter)));
}

Grain unit_grain(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, Grain>, 13> kUnits = {{
        {"分钟", Grain::Minute}, {"分鐘", Grain::Minute}, {"小时", Grain::Hour},
        {"小時", Grain::Hour},   {"钟头", Grain::Hour},   {"鐘頭", Grain::Hour},
        {"天", Grain::Day},      {"日", Grain::Day},      {"月", Grain::Month},
        {"年", Grain::Year},     {"周", Grain::Week},     {"週", Grain::Week},
        {"星期", Grain::Week},
    }};
    for (const auto& [name, grain] : kUnits)
        if (name == unit) return grain;
    return Grain::Week;  // 礼拜, 禮拜
}

void read_offset(const RegexCaptures& m, std::size_t begin, std::size_t end,
                 const ReadingContext& c, Readings& out) {
    const Grain unit = unit_grain(*m.group(5));
    const bool half = m.group(3) || m.group(4);
    // "3月前" reads as "before March"; a count of months needs 个. Only hours come in halves.
    if ((unit == Grain::Month && !m.group(2)) || (half && unit != Grain::Hour)) return;
    const std::optional<std::int64_t> whole = m.group(1) ? number(m.group(1)) : std::int64_t{0};
    if (!whole) return;
    const std::int64_t sign = m.group(6)->ends_with("前") ? -1 : 1;
    if (half) {
        out.push_back(finished_reading(
            begin, end, shifted_by(c.reference, Grain::Minute, sign * (*whole * 60 + 30))));
        return;
    }
    out.push_back(finished_reading(begin, end, shifted_by(c.reference, unit, sign * *whole)));
}

void read_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    const auto month = number(m.group(2));
    const auto day = number(m.group(3));
    if (!month || !day) return;
    const auto year = m.group(1) ? std::optional(year_of(m.group(1), c)) : std::nullopt;
    // A date that the named year lacks is read, and reads as nothing.
    out.push_back(day_reading(begin, end, calendar_day(c.today(), year, *month, *day)));
}

void read_day_of_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const auto day = number(m.group(2));
    if (!day) return;
    out.push_back(day_reading(begin, end,
                              m.group(1) ? day_of_month(c.today(), relative_count(*m.group(1)), *day)
                                         : next_day_of_month(c.today(), *day)));
}

constexpr std::array<ReadingRule, 15> kRules = {{
    {&kNow, read_now},
    {&kRelativeDay, read_relative_day},
    {&kPartOfDay, read_part_of_day},
    {&kClock, read_clock},
    {&kMidnight, read_midnight},
    {&kWeekday, read_weekday},
    {&kWeek, read_week},
    {&kWeekend, read_weekend},
    {&kMonth, read_month},
    {&kYear, read_year},
    {&kQuarter, read_quarter},
    {&kNamedQuarter, read_named_quarter},
    {&kOffset, read_offset},
    {&kDate, read_date},
    {&kDayOfMonth, read_day_of_month},
}};

bool is_chinese_separator(std::string_view between) {
    return platform::is_blank(between) || between == "的";
}

}  // namespace

const LanguageRules& chinese_rules() {
    static const LanguageRules kChinese{kRules, is_chinese_separator, &kDateWords, &kTimeWords,
                                       kJoiningWords};
    return kChinese;
}

}  // namespace temporal
