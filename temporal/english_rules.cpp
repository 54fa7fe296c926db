#include <array>
#include <charconv>
#include <string>

#include "platform/ascii.h"
#include "temporal/calendar_compute.h"
#include "temporal/language_rules.h"

namespace temporal {
namespace {

using platform::LazyRegex;
using platform::RegexCaptures;
using Readings = std::vector<Reading>;

#define COUNT "(\\d{1,9}|an?|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)"
#define UNIT "(second|minute|hour|day|week|month|quarter|year)s?"
#define MONTHS                                                                              \
    "(january|february|march|april|may|june|july|august|september|october|november|"     \
    "december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)"
#define WEEKDAYS "(sunday|monday|tuesday|wednesday|thursday|friday|saturday)"
#define ORDINAL "(first|second|third|fourth|fifth|last|1st|2nd|3rd|4th|5th)"
#define HOUR_WORD "(\\d{1,2}|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)"

const LazyRegex kNow{"\\b(?:right now|now|what time is it)\\b"};
const LazyRegex kRelativeDay{
    "\\b(?:the )?(day after tomorrow|day before yesterday)\\b|\\b(today|tomorrow|yesterday)\\b"};
const LazyRegex kTonight{"\\btonight\\b"};
const LazyRegex kPartOfDay{"\\b(?:(this) )?(morning|afternoon|evening|night)\\b"};
const LazyRegex kWeekday{"\\b(?:(this|next|last) )?" WEEKDAYS "\\b"};
const LazyRegex kPeriod{"\\b(this|next|last) (week|month|quarter|year)\\b"};
const LazyRegex kWeekend{"\\b(?:(this|next|last|the) )?weekend\\b"};
const LazyRegex kQuarter{"\\bq([1-4])(?:,? (\\d{4}))?\\b|\\b(\\d{4}) q([1-4])\\b"};
const LazyRegex kIn{"\\bin " COUNT " " UNIT "\\b"};
const LazyRegex kAgo{"\\b" COUNT " " UNIT " (ago|from now|from today|later)\\b"};
const LazyRegex kHalfHour{"\\bin half an hour\\b|\\bhalf an hour (ago|from now|later)\\b"};
const LazyRegex kClock12{"\\b(\\d{1,2})(?::(\\d{2}))? ?(am|pm|a\\.m\\.|p\\.m\\.)(?![a-z])"};
const LazyRegex kClock24{"\\b(\\d{1,2}):(\\d{2})\\b"};
const LazyRegex kNoon{"\\b(noon|midnight)\\b"};
const LazyRegex kOClock{"\\b(?:at )?" HOUR_WORD " o'?clock\\b"};
const LazyRegex kAtHour{"\\bat (\\d{1,2})\\b(?![:.]\\d| ?(?:am|pm|a\\.m\\.|p\\.m\\.|o'?clock))"};
const LazyRegex kMonthDay{"\\b" MONTHS "\\.? (\\d{1,2})(?:st|nd|rd|th)?(?:,? (\\d{4}))?\\b"};
const LazyRegex kDayMonth{"\\b(\\d{1,2})(?:st|nd|rd|th)? (?:of )?" MONTHS "\\b\\.?(?:,? (\\d{4}))?\\b"};
const LazyRegex kIsoDate{"\\b(\\d{4})-(\\d{1,2})-(\\d{1,2})\\b"};
const LazyRegex kSlashDate{"\\b(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}))?\\b"};
const LazyRegex kOrdinalWeekday{"\\b" ORDINAL " " WEEKDAYS " (?:of|in) (?:(next|this|last|the) month|"
                                MONTHS "(?:,? (\\d{4}))?)\\b"};
const LazyRegex kDayOfMonth{"\\b(?:on )?the (\\d{1,2})(?:st|nd|rd|th)(?: of (next|this|last) month)?\\b"};
// Words with time meaning, for the guard; the numbers and clock forms need no word
// boundary ("10:02:20", "17h45", "+08:00").
const LazyRegex kTimeWords{
    "\\d+[a-z]*|\\b(?:"
    "one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|"
    "sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|half|quarters?|"
    "first|second|third|fourth|fifth|sixth|seventh|eighth|ninth|tenth|eleventh|twelfth|"
    "thirteenth|fourteenth|fifteenth|sixteenth|seventeenth|eighteenth|nineteenth|twentieth|"
    "thirtieth|"
    "january|february|march|april|june|july|august|september|october|november|december|"
    "jan|feb|mar|apr|may(?= \\d)|jun|jul|aug|sept?|oct|nov|dec|"
    "(?:sun|mon|tues|wednes|thurs|fri|satur)days?|mon|tues?|weds?|thur?s?|fri|sat|sun|"
    "morning|afternoon|evening|night|tonight|noon|midday|midnight|am|pm|a\\.m\\.?|p\\.m\\.?|"
    "o'?clock|ish|today|tomorrow|tmrw?|yesterday|now|next|last|ago|hence|later|earlier|"
    "past|to|every|each|mid|(?:end|beginning|start|middle) of|"
    "(?:this|coming|following|previous|current|past) (?:week|month|quarter|year|weekend)|"
    "(?:second|minute|hour|day|week|fortnight|month|quarter|year|decade|weekend)s?|"
    "secs?|mins?|hrs?|h|wks?|yrs?|qtrs?|"
    "utc|gmt|cet|cest|eet|eest|bst|ist|pst|pdt|pt|mst|mdt|mt|cst|cdt|ct|est|edt|et|akst|akdt|"
    "hst|jst|kst|hkt|sgt|awst|acst|acdt|aest|aedt|nzst|nzdt|msk)\\b"};
// Words that may stand between a reading and the word next to it.
constexpr std::array<std::string_view, 27> kJoiningWords = {
    "on",     "at",    "of",    "the",   "a",     "an",   "in",      "by",     "around",
    "about",  "from",  "before", "after", "until", "till", "and",    "or",     "between",
    "within", ",",     "@",     "(",     ")",     "~",    ";",       "'s",     "\u2019s"};
const LazyRegex kDateWords{
    "\\b(?:january|february|march|april|june|july|august|september|october|november|december|"
    ORDINAL " " WEEKDAYS "|\\d{1,2}(?:st|nd|rd|th))\\b"};

std::int64_t number(std::string_view digits) {
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

std::optional<std::int64_t> optional_number(const RegexCaptures& m, std::size_t group) {
    if (const auto text = m.group(group)) return number(*text);
    return std::nullopt;
}

std::int64_t count_value(std::string_view word) {
    static constexpr std::array<std::string_view, 13> kWords = {
        "zero", "one", "two",   "three", "four",   "five",  "six",
        "seven", "eight", "nine", "ten", "eleven", "twelve"};
    if (word == "a" || word == "an") return 1;
    for (std::size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == word) return static_cast<std::int64_t>(i);
    return number(word);
}

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return 0;
}

unsigned month_number(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kShort = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    return static_cast<unsigned>(index_of(kShort, name.substr(0, 3))) + 1;
}

unsigned weekday_number(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    return static_cast<unsigned>(index_of(kNames, name));
}

int relative_word(std::string_view word) {
    if (word == "next") return 1;
    if (word == "last") return -1;
    return 0;
}

PartOfDay part_named(std::string_view name) {
    if (name == "morning") return {6, 12, 0};
    if (name == "afternoon") return {12, 18, 12};
    return {18, 24, 12};  // evening, night
}

void read_now(const RegexCaptures&, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    out.push_back(finished_reading(begin, end, TimeInstant{Grain::Second, c.reference}));
}

void read_relative_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const std::string_view word = m.group(1) ? *m.group(1) : *m.group(2);
    int offset = 0;
    if (word == "day after tomorrow") offset = 2;
    if (word == "day before yesterday") offset = -2;
    if (word == "tomorrow") offset = 1;
    if (word == "yesterday") offset = -1;
    out.push_back(day_reading(begin, end, add_days(c.today(), offset)));
}

void read_tonight(const RegexCaptures&, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    Reading reading = day_reading(begin, end, c.today());
    reading.part = part_named("evening");
    out.push_back(reading);
}

void read_part_of_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext& c, Readings& out) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.part = part_named(*m.group(2));
    if (m.group(1)) reading.day = c.today();
    out.push_back(reading);
}

void read_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    std::optional<int> weeks;
    if (m.group(1)) weeks = relative_word(*m.group(1));
    out.push_back(day_reading(begin, end, weekday_day(c.today(), weekday_number(*m.group(2)), weeks)));
}

Grain unit_grain(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, Grain>, 8> kUnits = {{
        {"second", Grain::Second}, {"minute", Grain::Minute}, {"hour", Grain::Hour},
        {"day", Grain::Day},       {"week", Grain::Week},     {"month", Grain::Month},
        {"quarter", Grain::Quarter}, {"year", Grain::Year},
    }};
    for (const auto& [name, grain] : kUnits)
        if (name == unit) return grain;
    return Grain::Day;
}

void read_period(const RegexCaptures& m, std::size_t begin, std::size_t end,
                 const ReadingContext& c, Readings& out) {
    out.push_back(finished_reading(
        begin, end, period_instant(c.today(), unit_grain(*m.group(2)), relative_word(*m.group(1)))));
}

void read_weekend(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    const int weeks = m.group(1) ? relative_word(*m.group(1)) : 0;
    out.push_back(day_reading(begin, end, weekday_day(c.today(), 6, weeks)));
}

void read_quarter(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    const bool year_first = m.group(3).has_value();
    const auto year = optional_number(m, year_first ? 3 : 2);
    const std::int64_t quarter = number(*m.group(year_first ? 4 : 1));
    const std::int64_t this_year = static_cast<int>(date::year_month_day{c.today()}.year());
    out.push_back(finished_reading(begin, end, quarter_of_year(year.value_or(this_year), quarter)));
}

void read_in(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext& c,
             Readings& out) {
    out.push_back(finished_reading(
        begin, end, shifted_by(c.reference, unit_grain(*m.group(2)), count_value(*m.group(1)))));
}

void read_ago(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    const std::int64_t count = count_value(*m.group(1));
    const std::int64_t sign = *m.group(3) == "ago" ? -1 : 1;
    out.push_back(finished_reading(begin, end,
                                   shifted_by(c.reference, unit_grain(*m.group(2)), sign * count)));
}

void read_half_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    const std::int64_t sign = m.group(1) == "ago" ? -1 : 1;
    out.push_back(finished_reading(begin, end, shifted_by(c.reference, Grain::Minute, sign * 30)));
}

void push_clock(std::size_t begin, std::size_t end, ClockTime clock, Readings& out) {
    if (clock.hour > 23 || clock.minute > 59) return;
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.clock = clock;
    out.push_back(reading);
}

void read_clock12(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext&, Readings& out) {
    int hour = static_cast<int>(number(*m.group(1)));
    if (hour < 1 || hour > 12) return;
    const bool pm = m.group(3)->front() == 'p';
    hour = hour % 12 + (pm ? 12 : 0);
    const auto minute = optional_number(m, 2);
    push_clock(begin, end,
               ClockTime{hour, static_cast<int>(minute.value_or(0)),
                         minute ? Grain::Minute : Grain::Hour, false},
               out);
}

void read_clock24(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext&, Readings& out) {
    const int hour = static_cast<int>(number(*m.group(1)));
    push_clock(begin, end,
               ClockTime{hour, static_cast<int>(number(*m.group(2))), Grain::Minute,
                         hour >= 1 && hour <= 11},
               out);
}

// An hour without a half of the day: 1 to 11 may be before or after noon.
void push_bare_hour(std::size_t begin, std::size_t end, std::int64_t hour, Readings& out) {
    push_clock(begin, end, ClockTime{static_cast<int>(hour), 0, Grain::Hour, hour >= 1 && hour <= 11},
               out);
}

void read_oclock(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                 Readings& out) {
    push_bare_hour(begin, end, count_value(*m.group(1)), out);
}

void read_at_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext&, Readings& out) {
    push_bare_hour(begin, end, number(*m.group(1)), out);
}

void read_noon(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
               Readings& out) {
    push_clock(begin, end, ClockTime{*m.group(1) == "noon" ? 12 : 0, 0, Grain::Hour, false}, out);
}

void read_month_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    out.push_back(day_reading(
        begin, end,
        calendar_day(c.today(), optional_number(m, 3), month_number(*m.group(1)), number(*m.group(2)))));
}

void read_day_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    out.push_back(day_reading(
        begin, end,
        calendar_day(c.today(), optional_number(m, 3), month_number(*m.group(2)), number(*m.group(1)))));
}

void read_iso_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                   const ReadingContext& c, Readings& out) {
    if (const auto day = calendar_day(c.today(), number(*m.group(1)), number(*m.group(2)),
                                      number(*m.group(3))))
        out.push_back(day_reading(begin, end, day));
}

void read_slash_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                     const ReadingContext& c, Readings& out) {
    if (const auto day = calendar_day(c.today(), optional_number(m, 3), number(*m.group(1)),
                                      number(*m.group(2))))
        out.push_back(day_reading(begin, end, day));
}

std::int64_t ordinal_value(std::string_view word) {
    static constexpr std::array<std::string_view, 5> kWords = {"first", "second", "third",
                                                                "fourth", "fifth"};
    if (word == "last") return -1;
    if (platform::is_ascii_digit(word.front())) return number(word.substr(0, 1));
    return static_cast<std::int64_t>(index_of(kWords, word)) + 1;
}

// A month named alone is the next one from the current month on.
std::int64_t year_of_named_month(const ReadingContext& c, unsigned month) {
    const date::year_month_day today{c.today()};
    const int year = static_cast<int>(today.year());
    return month >= static_cast<unsigned>(today.month()) ? year : year + 1;
}

struct YearMonth {
    std::int64_t year = 0;
    unsigned month = 0;
};

// The month an ordinal weekday is counted in: next, this, last or "the" month, or a month
// named with or without its year.
std::optional<YearMonth> counted_month(const RegexCaptures& m, const ReadingContext& c) {
    if (const auto relative = m.group(3)) {
        const auto first = month_start(c.today(), relative_word(*relative));
        if (!first) return std::nullopt;
        const date::year_month_day ymd{*first};
        return YearMonth{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())};
    }
    const unsigned month = month_number(*m.group(4));
    return YearMonth{optional_number(m, 5).value_or(year_of_named_month(c, month)), month};
}

void read_ordinal_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                          const ReadingContext& c, Readings& out) {
    std::optional<date::local_days> day;
    if (const auto month = counted_month(m, c)) {
        if (const auto found = nth_weekday_of_month(month->year, month->month,
                                                    weekday_number(*m.group(2)),
                                                    ordinal_value(*m.group(1))))
            day = date::local_days{*found};
    }
    out.push_back(day_reading(begin, end, day));
}

void read_day_of_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const std::int64_t day = number(*m.group(1));
    out.push_back(day_reading(begin, end,
                              m.group(2) ? day_of_month(c.today(), relative_word(*m.group(2)), day)
                                         : next_day_of_month(c.today(), day)));
}

#undef COUNT
#undef UNIT
#undef MONTHS
#undef WEEKDAYS
#undef ORDINAL
#undef HOUR_WORD

constexpr std::array<ReadingRule, 22> kRules = {{
    {&kNow, read_now},
    {&kRelativeDay, read_relative_day},
    {&kTonight, read_tonight},
    {&kPartOfDay, read_part_of_day},
    {&kWeekday, read_weekday},
    {&kPeriod, read_period},
    {&kIn, read_in},
    {&kAgo, read_ago},
    {&kClock12, read_clock12},
    {&kClock24, read_clock24},
    {&kNoon, read_noon},
    {&kMonthDay, read_month_day},
    {&kDayMonth, read_day_month},
    {&kIsoDate, read_iso_date},
    {&kSlashDate, read_slash_date},
    {&kWeekend, read_weekend},
    {&kQuarter, read_quarter},
    {&kHalfHour, read_half_hour},
    {&kOClock, read_oclock},
    {&kAtHour, read_at_hour},
    {&kOrdinalWeekday, read_ordinal_weekday},
    {&kDayOfMonth, read_day_of_month},
}};

bool is_english_separator(std::string_view between) {
    const std::size_t first = between.find_first_not_of(' ');
    if (first == std::string_view::npos) return true;
    const std::string_view word = between.substr(first, between.find_last_not_of(' ') - first + 1);
    return word == "," || word == "at" || word == "on" || word == "@" || word == ", at" ||
           word == "in the";
}

}  // namespace

const LanguageRules& english_rules() {
    static const LanguageRules kEnglish{kRules, is_english_separator, &kDateWords, &kTimeWords,
                                       kJoiningWords};
    return kEnglish;
}

}  // namespace temporal
