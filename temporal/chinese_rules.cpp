#include <array>
#include <utility>

#include "platform/unicode.h"
#include "temporal/calendar_compute.h"
#include "temporal/chinese_numerals.h"
#include "temporal/language_rules.h"
#include "temporal/zone_names.h"

namespace temporal {
namespace {

using platform::LazyRegex;
using platform::RegexCaptures;
using Readings = std::vector<Reading>;

// A number: digits after an optional zero, or numerals; never the numeral of a weekday.
#define NUM "(?<!周|週|星期|礼拜|禮拜)((?:[零〇]?[0-9０-９]+|[零〇一二三四五六七八九十廿卅两兩]+))"
#define HOUR_MARK "(?:点|點|时|時)(?:钟|鐘)?"
#define MINUTES NUM "(分(?:钟|鐘)?)"
#define WEEK_WORD "(?:周|週|星期|礼拜|禮拜)"
#define RELATIVE "(下下|上上|这|這|本|今个|今個|呢个|呢個|下|上)"
#define MONTH_PERIOD                                                                                                                      \
    "(本月|这个月|這個月|今个月|今個月|呢个月|呢個月|下下个月|下下個月|下下月|下个月|下個月|下月|" \
    "上上个月|上上個月|上上月|上个月|上個月|上月)"
#define NUMBERED_YEAR "(?<![0-9０-９])(?:[0-9０-９]{4}|[〇零一二三四五六七八九]{4})年"
#define YEAR_PERIOD "(今年|明年|去年|前年|后年|後年|出年|舊年|旧年|" NUMBERED_YEAR ")"

const LazyRegex kNow{"现在|現在|此刻|目前|而家|依家"};
#define RELATIVE_DAY \
    "大后天|大後天|大前天|后天|後天|前天|明天|今天|昨天|明日|今日|昨日|聽日|听日|尋日|寻日|琴日"
#define PART_OF_DAY                                                                                                    \
    "今晚|明晚|昨晚|今早|明早|早上|早晨|上午|中午|下午(?!茶)|傍晚|晚上|凌晨|夜里|夜裡|" \
    "聽朝|听朝|聽晚|听晚|今朝|尋晚|寻晚|琴晚|朝早|上晝|上昼|下晝|下昼|晏晝|晏昼|夜晚"
const LazyRegex kRelativeDay{RELATIVE_DAY};
const LazyRegex kPartOfDay{PART_OF_DAY};
// 三点一刻, 三点零五分三十秒; in Cantonese 三點三個字 counts fives of minutes.
const LazyRegex kClock{NUM HOUR_MARK "(?:(半)|([一三13]刻)|" NUM "(?:个|個)字|(?:过|過)?" NUM
                                     "(分(?:钟|鐘)?)?(?:" NUM "秒(?:钟|鐘)?)?)?"};
// "Five to three", with the minutes before (差五分三点) or after (三点差五分) the hour.
const LazyRegex kClockBefore{"差(?:([一1]刻)|" MINUTES ")" NUM HOUR_MARK "|" NUM HOUR_MARK
                             "差(?:([一1]刻)|" MINUTES ")"};
const LazyRegex kColonClock{
    "(?<![0-9０-９:：])([0-9０-９]{1,2})[:：]([0-9０-９]{2})(?:[:：]([0-9０-９]{2}))?(?![0-9０-９:"
    "：])"};
const LazyRegex kMidnight{"午夜"};
// 下周四, 下周的周四, 个星期五.
const LazyRegex kWeekday{"(?:" RELATIVE "(?:个|個)?(?:" WEEK_WORD "的?(?=" WEEK_WORD
                         "))?|个|個)?" WEEK_WORD "([一二三四五六日天])"};
const LazyRegex kWeek{RELATIVE "(?:个|個)?" WEEK_WORD};
const LazyRegex kWeekend{RELATIVE "?(?:个|個)?(?:周末|週末)"};
const LazyRegex kMonth{MONTH_PERIOD};
const LazyRegex kYear{YEAR_PERIOD};
const LazyRegex kQuarter{"(本|这个|這個|下个|下個|下|上个|上個|上)季度"};
const LazyRegex kNamedQuarter{"(?:" YEAR_PERIOD "的?)?(?:第?([一二三四1-4])季度|[Qq]([1-4]))"};
// A count starts a number, and never right after a month (1月15日之前 is "before 15 January").
const LazyRegex kOffset{
    "(?<![月0-9０-９零〇一二三四五六七八九十廿卅两兩])(?:" NUM
    "(个|個)?(半)?|(半)(?:个|個)?)"
    "(秒钟|秒鐘|秒|分钟|分鐘|刻钟|刻鐘|小时|小時|钟头|鐘頭|天|日|周|週|星期|礼拜|禮拜|月|年|"
    // Hours in Cantonese: 兩個鐘後, 半個鐘後.
    "(?<=个|個)(?:钟|鐘))"
    // 一年半后
    "(半)?(以后|以後|之后|之後|后|後|以前|之前|前)"};
const LazyRegex kDate{"(?:" YEAR_PERIOD "的?)?" NUM "月" NUM "(?:日|号|號)"};
const LazyRegex kMonthOfYear{"(?:" YEAR_PERIOD "的?)?" NUM "月份?"};
// Year first, as Chinese writes dates in digits: 2016-08, 2016/8/5, 2016.08.05.
const LazyRegex kNumericDate{
    "(?<![0-9０-９])([0-9]{4})([-/.])([0-9]{1,2})(?:\\2([0-9]{1,2}))?(?![0-9]|[-/.][0-9])"};
// A day of the month, not the number of a building, line, room or seat (3号楼, 一号线).
#define DAY_MARK "(?:日|号|號)(?![楼樓线線房室门門口位床车車机機窗厅廳馆館院台])"
const LazyRegex kDayOfMonth{"(?:" MONTH_PERIOD "的?)?" NUM DAY_MARK};
const LazyRegex kDateWords{"[零〇一二三四五六七八九十廿卅两兩\\d]+(?:月|" DAY_MARK
                           ")|第[零〇一二三四五六七八九十两兩\\d]+"};
#undef DAY_MARK

// Words with time meaning, for the guard. Numerals count before a unit or a clock mark, or
// standing alone (一起 and 两个人 have none); 半, 分 and 初 where they measure time.
#define NUMERALS "[零〇一二三四五六七八九十两兩廿卅百千]+"
// A count of a unit may carry 前 or 后 (两天前, 三小时后); a date or a clock mark does not:
// 3月15日前 is "before 15 March".
#define UNIT                                                                                                          \
    "(?:(?:小时|小時|钟头|鐘頭|分钟|分鐘|秒钟|秒鐘|天|周|週|星期|礼拜|禮拜|年|季|钟|鐘)" \
    "(?:以后|以後|之后|之後|以前|之前|[前后後])?|点|點|时|時|分|秒|刻|号|號|日|月)"
const LazyRegex kTimeWords{
    "\\d+(?:(?:个|個)?" UNIT ")?|" NUMERALS "(?:个|個)?" UNIT "|" NUMERALS
    "(?!\\p{Han})|[零刻秒廿卅]|"
    "半(?=[夜天日个個小点點钟鐘月年刻分秒]|\\P{Han}|$)|分(?:钟|鐘)|分(?!\\p{Han})|(?<=点|點)["
    "多几幾]|"
    // Parts of the day.
    PART_OF_DAY "|清晨|正午|午后|午後|黄昏|黃昏|晚间|晚間|夜间|夜間|半夜|深夜|午夜|"
    // Days, weeks, months, years and their parts.
    RELATIVE_DAY
    "|[前后後]日|"
    "(?:上|下|这|這|本|今|呢)?(?:个|個)?(?:周|週|星期|礼拜|禮拜)[一二三四五六日天末]|"
    "(?:上|下|这|這|本|今|呢)(?:个|個)?(?:周|週|星期|礼拜|禮拜|月)|"
    "今年|明年|去年|前年|后年|後年|出年|舊年|旧年|季度|中(?=旬|\\P{Han}|$)|最后|最後|最初|初(?!["
    "步次])|[上中下]?旬|[底末尾]|(?<=[月年])[头頭]|"
    // Seasons, holidays and terms, a time named by "this moment".
    "[春夏秋冬](?:天|季)|春节|春節|元旦|元宵|清明|端午|七夕|中秋|重阳|重陽|国庆|國慶|除夕|圣诞|"
    "聖誕|"
    "寒假|暑假|学期|學期|(?:这个|這個|这|這|那个|那個|那|此)(?:时候|時候|时间|時間)|"
    // Another calendar, a clock counted to or past the hour, a zone.
    "农历|農曆|阴历|陰曆|旧历|舊曆|正月|腊月|臘月|差(?=[零〇一二三四五六七八九十两兩\\d])|[过過](?="
    "[零〇一二三四五六七八九十两兩\\d])|"
    "北京时间|北京時間|东八区|東八區|时区|時區|"
    // English words for days, parts of the day, weekdays and months in Chinese text.
    "(?i:(?<![a-z])(?:today|tomorrow|tonight|yesterday|noon|midnight|morning|afternoon|evening|"
    "night|[ap]\\.?m\\.?|next|last|utc|gmt|monday|tuesday|wednesday|thursday|friday|saturday|"
    "sunday|mon|tue|tues|wed|thu|thur|thurs|fri|sat|sun|january|february|march|april|may|june|"
    "july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sep|sept|oct|"
    "nov|dec)(?![a-z]))"};
#undef NUMERALS
#undef UNIT
// Words that may stand between a reading and the word next to it.
constexpr std::array<std::string_view, 21> kJoiningWords = {
    "的",   ",",  "，",   "、",   "(",  "（", ")",  "）", "到", "至", "或者",
    "或是", "或", "还是", "還是", "和", "与", "與", "及", "~",  "～"};

#undef NUM
#undef RELATIVE_DAY
#undef PART_OF_DAY
#undef HOUR_MARK
#undef MINUTES
#undef NUMBERED_YEAR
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
    return read_chinese_numeral(*text);
}

void read_now(const RegexCaptures&, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    out.push_back(finished_reading(begin, end, TimeInstant{Grain::Second, c.reference}));
}

void read_relative_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    static constexpr std::array<std::pair<std::string_view, int>, 17> kOffsets = {{
        {"大后天", 3},
        {"大後天", 3},
        {"大前天", -3},
        {"后天", 2},
        {"後天", 2},
        {"前天", -2},
        {"明天", 1},
        {"今天", 0},
        {"昨天", -1},
        {"明日", 1},
        {"今日", 0},
        {"昨日", -1},
        {"聽日", 1},
        {"听日", 1},
        {"尋日", -1},
        {"寻日", -1},
        {"琴日", -1},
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
    static const std::array<Part, 31> kParts = {{
        {"今晚", {18, 24, 12}, 0},  {"明晚", {18, 24, 12}, 1},  {"昨晚", {18, 24, 12}, -1},
        {"今早", {6, 12, 0}, 0},    {"明早", {6, 12, 0}, 1},    {"早上", {6, 12, 0}, {}},
        {"早晨", {6, 12, 0}, {}},   {"上午", {8, 12, 0}, {}},   {"中午", {11, 13, 6}, {}},
        {"下午", {12, 18, 12}, {}}, {"傍晚", {17, 19, 12}, {}}, {"晚上", {18, 24, 12}, {}},
        {"凌晨", {0, 6, 0}, {}},    {"夜里", {18, 24, 12}, {}}, {"夜裡", {18, 24, 12}, {}},
        {"聽朝", {6, 12, 0}, 1},    {"听朝", {6, 12, 0}, 1},    {"今朝", {6, 12, 0}, 0},
        {"聽晚", {18, 24, 12}, 1},  {"听晚", {18, 24, 12}, 1},  {"尋晚", {18, 24, 12}, -1},
        {"寻晚", {18, 24, 12}, -1}, {"琴晚", {18, 24, 12}, -1}, {"朝早", {6, 12, 0}, {}},
        {"下晝", {12, 18, 12}, {}}, {"下昼", {12, 18, 12}, {}}, {"夜晚", {18, 24, 12}, {}},
        {"上晝", {8, 12, 0}, {}},   {"上昼", {8, 12, 0}, {}},   {"晏晝", {12, 18, 12}, {}},
        {"晏昼", {12, 18, 12}, {}},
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

// A time of day, when the numbers make one; `open` when the hour may be the one after noon
// (三点, 4:40). The numbers are at most nine digits long.
void push_clock_at(std::size_t begin, std::size_t end, std::int64_t hour, std::int64_t minute,
                   std::optional<std::int64_t> second, Grain grain, bool open, Readings& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second.value_or(0) > 59) return;
    push_clock(
        begin, end,
        ClockTime{static_cast<int>(hour), static_cast<int>(minute), second ? Grain::Second : grain,
                  open, static_cast<int>(second.value_or(0))},
        out);
}

bool is_morning_hour(std::int64_t hour) { return hour >= 1 && hour <= 11; }

// Minutes after 点 without 分: a single character (三点三, 3点5) is read by some as fives
// of minutes and by others as minutes, so it stays unread; 零五, 十五, 05 are minutes.
bool minutes_are_clear(std::string_view minutes, bool marked) {
    return marked || platform::count_chars(minutes) >= 2;
}

void read_clock(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                Readings& out) {
    const auto hour = number(m.group(1));
    if (!hour) return;
    std::optional<std::int64_t> minute;
    if (m.group(2)) minute = 30;
    if (m.group(3))
        minute = m.group(3)->starts_with("三") || m.group(3)->starts_with("3") ? 45 : 15;
    if (m.group(4)) {
        const auto fives = number(m.group(4));
        if (!fives || *fives > 11) return;
        minute = *fives * 5;
    }
    if (m.group(5)) {
        if (!minutes_are_clear(*m.group(5), m.group(6).has_value())) return;
        minute = number(m.group(5));
        if (!minute) return;
    }
    // Seconds follow minutes marked with 分.
    const auto second = number(m.group(7));
    if (m.group(7) && (!second || !m.group(6))) return;
    push_clock_at(begin, end, *hour, minute.value_or(0), second,
                  minute ? Grain::Minute : Grain::Hour, is_morning_hour(*hour), out);
}

// 差五分三点 and 三点差五分 are 2:55; 差一刻三点 is 2:45.
void read_clock_before(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext&, Readings& out) {
    const bool minutes_first = m.group(4).has_value();
    const auto hour = number(m.group(minutes_first ? 4 : 5));
    const bool quarter = m.group(minutes_first ? 1 : 6).has_value();
    const auto before =
        quarter ? std::optional<std::int64_t>(15) : number(m.group(minutes_first ? 2 : 7));
    if (!hour || *hour > 24 || !before || *before < 1 || *before > 59) return;
    push_clock_at(begin, end, (*hour + 23) % 24, 60 - *before, std::nullopt, Grain::Minute,
                  *hour >= 1 && *hour <= 12, out);
}

void read_colon_clock(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext&, Readings& out) {
    const auto hour = number(m.group(1));
    const auto minute = number(m.group(2));
    if (!hour || !minute) return;
    // A leading zero (04:40) marks a 24-hour clock.
    const bool zero_led = m.group(1)->starts_with("0") || m.group(1)->starts_with("０");
    push_clock_at(begin, end, *hour, *minute, number(m.group(3)), Grain::Minute,
                  !zero_led && is_morning_hour(*hour), out);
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
    Reading reading =
        day_reading(begin, end, weekday_day(c.today(), *weekday, relative_weeks(m.group(1))));
    // 周一 alone, beside a date, must fall on it.
    if (!m.group(1)) reading.stated_weekday = *weekday;
    out.push_back(reading);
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
    static constexpr std::array<std::pair<std::string_view, int>, 9> kOffsets = {{
        {"今年", 0},
        {"明年", 1},
        {"去年", -1},
        {"前年", -2},
        {"后年", 2},
        {"後年", 2},
        {"出年", 1},
        {"舊年", -1},
        {"旧年", -1},
    }};
    const std::int64_t this_year = static_cast<int>(date::year_month_day{c.today()}.year());
    if (!period) return this_year;
    if (const auto offset = lookup(kOffsets, *period)) return this_year + *offset;
    // 2016年 or 二零一六年; the pattern admits four digits only.
    return number(period->substr(0, period->size() - std::string_view("年").size())).value_or(-1);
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
    static constexpr std::array<std::pair<std::string_view, Grain>, 20> kUnits = {{
        {"秒", Grain::Second},   {"秒钟", Grain::Second}, {"秒鐘", Grain::Second},
        {"刻钟", Grain::Minute}, {"刻鐘", Grain::Minute}, {"分钟", Grain::Minute},
        {"分鐘", Grain::Minute}, {"小时", Grain::Hour},   {"小時", Grain::Hour},
        {"钟头", Grain::Hour},   {"鐘頭", Grain::Hour},   {"钟", Grain::Hour},
        {"鐘", Grain::Hour},     {"天", Grain::Day},      {"日", Grain::Day},
        {"月", Grain::Month},    {"年", Grain::Year},     {"周", Grain::Week},
        {"週", Grain::Week},     {"星期", Grain::Week},
    }};
    for (const auto& [name, grain] : kUnits)
        if (name == unit) return grain;
    return Grain::Week;  // 礼拜, 禮拜
}

void read_offset(const RegexCaptures& m, std::size_t begin, std::size_t end,
                 const ReadingContext& c, Readings& out) {
    const Grain unit = unit_grain(*m.group(5));
    const bool half = m.group(3) || m.group(4) || m.group(6);
    // "3月前" reads as "before March"; a count of months needs 个. Only hours and years come
    // in halves.
    if ((unit == Grain::Month && !m.group(2)) ||
        (half && unit != Grain::Hour && unit != Grain::Year))
        return;
    const std::optional<std::int64_t> whole = m.group(1) ? number(m.group(1)) : std::int64_t{0};
    if (!whole) return;
    // 2016年后 is "after 2016", no count of years: read, and read as nothing.
    if (unit == Grain::Year && m.group(1) && platform::count_chars(*m.group(1)) == 4) {
        out.push_back(finished_reading(begin, end, std::nullopt));
        return;
    }
    const std::int64_t sign = m.group(7)->ends_with("前") ? -1 : 1;
    if (half && unit == Grain::Year) {
        out.push_back(finished_reading(
            begin, end, shifted_by(c.reference, Grain::Month, sign * (*whole * 12 + 6))));
        return;
    }
    if (half) {
        out.push_back(finished_reading(
            begin, end, shifted_by(c.reference, Grain::Minute, sign * (*whole * 60 + 30))));
        return;
    }
    // A day: 三天后的上午十点 joins the time of day.
    if (unit == Grain::Day) {
        out.push_back(day_reading(begin, end, add_days(c.today(), sign * *whole)));
        return;
    }
    const std::int64_t per_unit = m.group(5)->starts_with("刻") ? 15 : 1;  // quarters of an hour
    out.push_back(
        finished_reading(begin, end, shifted_by(c.reference, unit, sign * *whole * per_unit)));
}

void read_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext& c, Readings& out) {
    const auto month = number(m.group(2));
    const auto day = number(m.group(3));
    if (!month || !day) return;
    const auto year = m.group(1) ? std::optional(year_of(m.group(1), c)) : std::nullopt;
    // A date that the named year lacks is read, and reads as nothing.
    Reading reading = day_reading(begin, end, calendar_day(c.today(), year, *month, *day));
    // Without a year, a weekday beside the date may choose the year.
    if (!year && reading.day)
        reading.open_date = OpenDate{static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
    out.push_back(reading);
}

// The first of `month` in `year`, or without a year the nearest from this month on; none
// for a month that does not exist.
std::optional<Reading> month_reading(std::size_t begin, std::size_t end, const ReadingContext& c,
                                     std::optional<std::int64_t> year, std::int64_t month) {
    if (month < 1 || month > 12) return std::nullopt;
    const date::year_month_day today{c.today()};
    std::int64_t months = month - static_cast<unsigned>(today.month());
    if (year) {
        months += (*year - static_cast<int>(today.year())) * 12;
    } else if (months < 0) {
        months += 12;
    }
    return finished_reading(begin, end, period_instant(c.today(), Grain::Month, months));
}

void read_month_of_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
                        const ReadingContext& c, Readings& out) {
    // 两月 is a count of months, never February.
    if (*m.group(2) == "两" || *m.group(2) == "兩") return;
    const auto month = number(m.group(2));
    if (!month) return;
    const auto year = m.group(1) ? std::optional(year_of(m.group(1), c)) : std::nullopt;
    if (auto reading = month_reading(begin, end, c, year, *month)) out.push_back(*reading);
}

void read_numeric_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const auto year = number(m.group(1));
    const auto month = number(m.group(3));
    if (!year || !month) return;
    if (!m.group(4)) {
        // 2016.08 may as well be a decimal number.
        if (*m.group(2) == ".") return;
        if (auto reading = month_reading(begin, end, c, year, *month)) out.push_back(*reading);
        return;
    }
    const auto day = number(m.group(4));
    if (!day) return;
    out.push_back(day_reading(begin, end, calendar_day(c.today(), year, *month, *day)));
}

void read_day_of_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const auto day = number(m.group(2));
    if (!day) return;
    if (m.group(1)) {
        out.push_back(
            day_reading(begin, end, day_of_month(c.today(), relative_count(*m.group(1)), *day)));
        return;
    }
    // Without a month, a weekday beside the day may choose the month.
    Reading reading = day_reading(begin, end, next_day_of_month(c.today(), *day));
    if (reading.day) reading.open_date = OpenDate{0, static_cast<unsigned>(*day)};
    out.push_back(reading);
}

const std::array<ReadingRule, 20> kRules = {{
    {&kNow, read_now},
    {&kRelativeDay, read_relative_day},
    {&kPartOfDay, read_part_of_day},
    {&kClock, read_clock},
    {&kClockBefore, read_clock_before},
    {&kColonClock, read_colon_clock},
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
    {&kMonthOfYear, read_month_of_year},
    {&kNumericDate, read_numeric_date},
    {&kDayOfMonth, read_day_of_month},
    zone_rule(),
}};

// Blank, or 的, a comma or a bracket with blanks around it: 3月10日（周一）.
bool is_chinese_separator(std::string_view between) {
    const std::string_view word = platform::trim_white_space(between);
    return word.empty() || word == "的" || word == "，" || word == "," || word == "（" ||
           word == "(" || word == "）" || word == ")";
}

}  // namespace

const LanguageRules& chinese_rules() {
    static const LanguageRules kChinese{kRules, is_chinese_separator, &kDateWords, &kTimeWords,
                                        kJoiningWords};
    return kChinese;
}

}  // namespace temporal
