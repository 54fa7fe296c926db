/*
 * Finds English date and time expressions by pairing regular expressions with reader functions.
 * Each reader turns one match's capture groups into Reading values, working relative to the
 * ReadingContext's today() and reference instant. Every word in the patterns is spelled in lower
 * case. Helpers near the top turn digits, number words, ordinals, month and weekday names into
 * numbers, and the readers share them. The kRules table lists each pattern with its reader and a
 * cue string. english_rules() bundles that table with a separator test, the date-word and
 * time-word patterns and the joining words into one LanguageRules object.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/ascii.h"
#include "temporal/calendar_compute.h"
#include "temporal/language_rules.h"
#include "temporal/zone_names.h"

namespace temporal {
namespace {

using platform::LazyRegex;
using platform::RegexCaptures;
using Readings = std::vector<Reading>;

// Number words one to twelve. count_value maps each back to its value by its position in its own
// word table.
#define SMALL_NUMBER "one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve"
// "an?" matches "a" or "an". count_value reads these as 1, anything ending in "few" as 3, and
// anything holding "couple" as 2.
#define FEW "an?|a few|few|a couple of|a couple|couple of"
// Digits are capped at nine, so the largest count is 999,999,999 and number() never overflows on a
// match.
#define COUNT "(\\d{1,9}|" FEW "|" SMALL_NUMBER ")"
// Like COUNT, but a digit amount may carry up to six decimal places; moved_by reads such an amount
// as a double.
#define AMOUNT "(\\d{1,9}(?:\\.\\d{1,6})?|" FEW "|" SMALL_NUMBER ")"
// The trailing "s" is outside the group, so the group holds the singular stem ("hrs" gives "hr",
// "mins" gives "min"), which is the form unit_grain looks up.
#define UNIT "(second|sec|minute|min|hour|hr|h|day|week|fortnight|month|quarter|qtr|year|yr)s?"
// "sept" is listed before "sep" so the longer form is tried first. month_number only reads the
// first three letters of whichever form matched.
#define MONTHS                                                                              \
    "(january|february|march|april|may|june|july|august|september|october|november|"     \
    "december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)"
// Full names, and abbreviations with an optional full stop; "sat" and "sun" are read only
// before a date, being words too.
#define BEFORE_DATE "(?=[.,]? ?(?:\\d|jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec))"
// Longer abbreviations come first ("tues" before "tue", "thurs" before "thur" before "thu"). A
// short name may take a full stop, but not after a name ending in "day", and not when a letter or
// digit follows the stop.
#define WEEKDAYS                                                                             \
    "(sunday|monday|tuesday|wednesday|thursday|friday|saturday|mon|tues|tue|weds|wed|thurs|" \
    "thur|thu|fri|sat" BEFORE_DATE "|sun" BEFORE_DATE ")\\b(?:(?<!day)\\.(?![a-z0-9]))?"
// ordinal_value reads "last" as -1. The rest go through day_value, where "1st" gives 1 because
// number() stops at the first non-digit.
#define ORDINAL "(first|second|third|fourth|fifth|last|1st|2nd|3rd|4th|5th)"
// Either one or two digits or a word from one to twelve. The range of the hour is checked by each
// reader, not here.
#define HOUR_WORD "(\\d{1,2}|" SMALL_NUMBER ")"
// The lookahead stops "am" or "pm" from being read at the start of a longer word. Readers take the
// half of the day from the first letter only, 'a' or 'p'.
#define AM_PM "(am|pm|a\\.m\\.|p\\.m\\.)(?![a-z])"
// A day of the month as an ordinal word.
#define DAY_WORD                                                                                \
    "(?:twenty[- ]|thirty[- ])?(?:first|second|third|fourth|fifth|sixth|seventh|eighth|ninth)|" \
    "tenth|eleventh|twelfth|thirteenth|fourteenth|fifteenth|sixteenth|seventeenth|eighteenth|"  \
    "nineteenth|twentieth|thirtieth"
// Holds either digits with an optional suffix or an ordinal word; day_value reads both forms.
#define DAY_NUMBER "(\\d{1,2}(?:st|nd|rd|th)?|" DAY_WORD ")"
// Compound words such as "twenty-one" are listed before plain "twenty", so the whole compound is
// taken; count_value splits it into tens and units.
#define MINUTE_WORD                                                                          \
    "\\d{1,2}|twenty[- ](?:one|two|three|four|five|six|seven|eight|nine)|ten|eleven|twelve|" \
    "thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|one|two|three|"    \
    "four|five|six|seven|eight|nine"
// A four-digit year; two-digit years are handled only where full_year is called.
#define YEAR "(\\d{4})"

// Longer phrases come first, so "what time is it right now" is matched as one span rather than as
// "now" alone.
const LazyRegex kNow{"\\b(?:right now|now|what time is it(?: (?:right )?now)?)\\b"};
// Group 1 holds the two-day phrases and group 2 the single words. "tmrw?" accepts both "tmr" and
// "tmrw".
const LazyRegex kRelativeDay{
    "\\b(?:the )?(day after tomorrow|day before "
    "yesterday)\\b|\\b(today|tomorrow|tmrw?|yesterday)\\b"};
const LazyRegex kTonight{"\\btonight\\b"};
// Group 1 is "this" when present and group 2 the part's name. Group 3 is "am" or "pm" from the "in
// the am" form.
const LazyRegex kPartOfDay{
    "\\b(?:(this) )?(morning|afternoon|evening|night)\\b|\\bin the (am|pm)\\b"};
// Group 1 is the optional relative word and group 2 the weekday.
const LazyRegex kWeekday{"\\b(?:(this|next|last) )?" WEEKDAYS};
// Group 1 is the weekday; its reader always moves two weeks on.
const LazyRegex kWeekdayAfterNext{"\\b" WEEKDAYS " after next\\b"};
// Group 1 is the weekday and group 2 picks the week; "of" is optional, as in "friday next week".
const LazyRegex kWeekdayOfWeek{"\\b" WEEKDAYS " (?:of )?(this|next|last) week\\b"};
// Only full weekday names, with an optional plural "s". Group 3 decides whether to count forward
// or back.
const LazyRegex kWeekdaysAway{"\\b" COUNT
                              " (sunday|monday|tuesday|wednesday|thursday|friday|saturday)s? "
                              "(from now|from today|hence|ago|back)\\b"};
// Group 1 is the relative word and group 2 the unit; relative_word reads "this" and "current" as
// 0.
const LazyRegex kPeriod{
    "\\b(this|next|last|coming|following|previous|current|upcoming) "
    "(week|month|quarter|qtr|year)\\b"};
// With "the" or no word before "weekend", relative_word gives 0.
const LazyRegex kWeekend{"\\b(?:(this|next|last|the) )?weekend\\b"};
// There are two forms. "q3" or "q3, 2024" fills groups 1 and 2, and "2024 q3" fills groups 3 and
// 4.
const LazyRegex kQuarter{"\\bq([1-4])(?:,? (\\d{4}))?\\b|\\b(\\d{4}) q([1-4])\\b"};
// Group 1 is the quarter's ordinal, read by day_value, and group 2 the optional year.
const LazyRegex kOrdinalQuarter{
    "\\b(?:the )?(first|second|third|fourth|1st|2nd|3rd|4th) (?:quarter|qtr)(?:,? (?:of )?" YEAR
    ")?\\b"};
// Accepts input such as "in 5min" or "in 2.5 hours". Group 1 is the amount and group 2 the unit
// stem.
const LazyRegex kIn{"\\bin " AMOUNT " ?" UNIT "\\b"};
// Group 3 is the direction word; only "ago" and "back" count backwards.
const LazyRegex kAgo{"\\b" AMOUNT " ?" UNIT " (ago|from now|from today|later|hence|back)\\b"};
// Group 1 is the hours and group 2 is "a half". Group 3 is a minute count whose unit word is
// optional, as in "in 2 hours 30".
const LazyRegex kHoursAndMinutes{
    "\\bin (an?|one|\\d{1,2}) ?(?:hours?|hrs?|h),? ?(?:and )?(?:(a half)|(\\d{1,2}) "
    "?(?:minutes?|mins?|m)?)\\b"};
const LazyRegex kHalfHour{"\\bhalf an hour (ago|from now|later)\\b"};
// Only one of groups 1, 2 and 3 is set, for a quarter, a half and three quarters of an hour.
const LazyRegex kPartOfHour{
    "\\bin (?:(a quarter|one quarter|1/4)|(half|a half|one half|1/2)|(three[- ]quarters|3/4)) "
    "?(?:of )?(?:an? )?(?:hour|hr|h)\\b"};
// The first form allows word hours, minutes, seconds and "ish" (groups 1 to 4). The second is the
// compact "5p" or "5:30a" form, with the hour, minute and letter in groups 5 to 7.
const LazyRegex kClock12{"\\b" HOUR_WORD "(?::(\\d{2})(?::(\\d{2}))?)?(?:ish)? ?" AM_PM
                         "|"
                         "\\b(\\d{1,2})(?::(\\d{2}))?([ap])(?![a-z])"};
// Any h:mm value matches here, including "5:30", which read_clock24 then marks as possibly either
// half of the day.
const LazyRegex kClock24{"\\b(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\b"};
// Not after words that make "2h30" a duration.
const LazyRegex kHourMark{
    "(?<!in |for |within |after |every "
    ")(?:\\b([01]?\\d|2[0-3])h([0-5]\\d)\\b|\\b(1[3-9]|2[0-3])h\\b)"};
// Group 1 is set when "from" or "between" stands before: a count may open a range.
const LazyRegex kPastTo{"(?:(?<=from |between )()|)\\b(?:(?:a |one )?(quarter)|(half)|(" MINUTE_WORD
                        ")( minutes?)?) "
                        "(past|after|to|till|before) (\\d{1,2}|" SMALL_NUMBER
                        "|noon|midnight)"
                        "(?: ?" AM_PM "| o'?clock\\b|\\b)"};
// The lookahead checks for the following phrase without taking it into the match.
const LazyRegex kBareHour{"\\b" HOUR_WORD
                          "(?= (?:tonight|tomorrow|today|this (?:morning|afternoon|evening)|in the|"
                          "at night))"};
const LazyRegex kNoon{"\\b(noon|midday|midnight)\\b"};
const LazyRegex kOClock{"\\b(?:at )?" HOUR_WORD " o'?clock\\b"};
// The negative lookahead leaves "at 7:30", "at 7pm" and "at 7 o'clock" to the rules that read them
// fully.
const LazyRegex kAtHour{
    "\\bat (\\d{1,2})(?:ish)?\\b(?![:.]\\d| ?(?:am|pm|a\\.m\\.|p\\.m\\.|o'?clock))"};
// Groups are month (1), day (2) and optional year (3).
const LazyRegex kMonthDay{"\\b" MONTHS "\\.? (?:the )?" DAY_NUMBER "(?:,? " YEAR ")?\\b"};
// Groups are day (1), month (2) and optional year (3), the reverse order of kMonthDay.
const LazyRegex kDayMonth{"\\b(?:the )?" DAY_NUMBER " ?(?:of )?" MONTHS "\\b\\.?(?:,? " YEAR
                          ")?\\b"};
// The back-reference \2 requires the same separator on both sides, so "5-mar-24" matches but
// "5-mar/24" does not. Groups are day (1), month (3) and year (4).
const LazyRegex kDayMonthYear{"\\b(\\d{1,2})([/-])" MONTHS "\\2(\\d{4}|\\d{2})\\b"};
// Uses the same separator rule as kDayMonthYear. Groups are year (1), month (3) and day (4).
const LazyRegex kIsoDate{"\\b(\\d{4})([-/])(\\d{1,2})\\2(\\d{1,2})\\b"};
// The trailing lookahead leaves "2024-03-05" to kIsoDate instead of reading its first part as a
// month.
const LazyRegex kYearMonth{"\\b((?:19|20|21)\\d\\d)-(0[1-9]|1[0-2])\\b(?![-/]\\d)"};
// "2/3 of the team" is a fraction.
const LazyRegex kSlashDate{"\\b(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}|\\d{2})\\b|\\b(?! of\\b))"};
// The order is day, month, year.
const LazyRegex kDotDate{"\\b(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})\\b"};
const LazyRegex kMonthYear{"\\b(?:in )?" MONTHS ",? " YEAR "\\b"};
// "in april 5" is left to kMonthDay by the lookahead. In the "after next" form the month is group
// 3 and group 1 is unset.
const LazyRegex kNamedMonth{"\\b(in|next|last|this) " MONTHS "\\b(?! \\d)|\\b" MONTHS
                            " after next\\b"};
// Years of this era only: "in 1000 steps" is no year.
const LazyRegex kInYear{"\\bin ((?:19|20|21)\\d\\d)\\b"};
// Groups are ordinal (1), weekday (2), a relative word or "the" (3), a named month (4) and its
// year (5), the numbers counted_month relies on.
const LazyRegex kOrdinalWeekday{"\\b" ORDINAL " " WEEKDAYS " (?:of|in) (?:(next|this|last|the) month|"
                                MONTHS "(?:,? (\\d{4}))?)\\b"};
// Groups are ordinal (1), month (2) and optional year (3).
const LazyRegex kWeekOfMonth{"\\b(?:the )?" ORDINAL " week (?:of|in) " MONTHS "(?:,? " YEAR
                             ")?\\b"};
// Group 1 is the day and group 2 the optional relative month.
const LazyRegex kDayOfMonth{"\\b(?:on )?the " DAY_NUMBER "(?: of (next|this|last) month)?\\b"};
// Only digits with a suffix, so the group holds just the number.
const LazyRegex kOrdinalDay{"\\b(\\d{1,2})(?:st|nd|rd|th)\\b"};
// Words with time meaning, for the guard; the numbers and clock forms need no word
// boundary ("10:02:20", "17h45", "+08:00"). A number after "for" or "of" counts things
// ("a table for 2 at 8pm").
const LazyRegex kTimeWords{
    "(?<!for |of )(?<!\\d)\\d+[a-z]*|\\b(?:"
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
    "past|every(?: other)?|each|early|late|mid|(?:end|beginning|start|middle) of|"
    "(?:this|coming|following|previous|current|past) (?:week|month|quarter|year|weekend)|"
    "(?:second|minute|hour|day|week|fortnight|month|quarter|year|decade|weekend)s?|"
    "secs?|mins?|hrs?|h|wks?|yrs?|qtrs?|"
    "utc|gmt|cet|cest|eet|eest|bst|ist|pst|pdt|pt|mst|mdt|mt|cst|cdt|ct|est|edt|et|akst|akdt|"
    "hst|jst|kst|hkt|sgt|awst|acst|acdt|aest|aedt|nzst|nzdt|msk|wib|wita|pht|ict|nzt|ast|adt|"
    "nst|ndt|brt|clt|cot|ect|sast|wat|gst|pkt|npt|irst|trt|aft|mmt|chst|sst)\\b"};
// Words that may stand between a reading and the word next to it.
constexpr std::array<std::string_view, 28> kJoiningWords = {
    "on",   "at",     "of",    "the",   "a",    "an", "in",  "by",     "around",  "about",
    "from", "before", "after", "until", "till", "to", "and", "or",     "between", "within",
    ",",    "@",      "(",     ")",     "~",    ";",  "'s",  "\u2019s"};
// Matches full month names (not "may"), an ordinal weekday phrase such as "second tuesday", or a
// digit day with an ordinal suffix.
const LazyRegex kDateWords{
    "\\b(?:january|february|march|april|june|july|august|september|october|november|december|"
    ORDINAL " " WEEKDAYS "|\\d{1,2}(?:st|nd|rd|th))\\b"};

// from_chars stops at the first non-digit, so "21st" gives 21. With no leading digits, or on
// overflow, value is left at 0.
std::int64_t number(std::string_view digits) {
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// An absent group gives nullopt, unlike number(), which would give 0.
std::optional<std::int64_t> optional_number(const RegexCaptures& m, std::size_t group) {
    if (const auto text = m.group(group)) return number(*text);
    return std::nullopt;
}

// A year written with two digits is the one nearest to 2000: 16 is 2016, 99 is 1999.
std::int64_t full_year(std::string_view digits) {
    const std::int64_t value = number(digits);
    if (digits.size() != 2) return value;
    return value < 50 ? 2000 + value : 1900 + value;
}

// Linear scan that returns the index of the first equal entry.
template <std::size_t N>
std::optional<std::size_t> find(const std::array<std::string_view, N>& names,
                                std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::nullopt;
}

// An unknown name maps to index 0, so callers get the first table entry's position as a default.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return find(names, name).value_or(0);
}

// A count written in words or digits; "a few" is three and "a couple" two.
std::int64_t count_value(std::string_view word) {
    // Each word's index equals its value, so the index can be returned directly.
    static constexpr std::array<std::string_view, 20> kWords = {
        "zero",     "one",     "two",     "three",     "four",     "five",    "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    if (word == "a" || word == "an") return 1;
    if (word.ends_with("few")) return 3;
    if (word.find("couple") != std::string_view::npos) return 2;
    std::int64_t tens = 0;
    // "twenty-one" strips "twenty", then the hyphen, leaving "one", which gives 21. "twenty" alone
    // returns 20 straight away.
    for (const auto& [name, value] : {std::pair{"twenty", 20}, std::pair{"thirty", 30}}) {
        if (!word.starts_with(name)) continue;
        tens = value;
        word.remove_prefix(std::string_view(name).size());
        if (!word.empty()) word.remove_prefix(1);  // the space or hyphen
        if (word.empty()) return tens;
    }
    if (const auto index = find(kWords, word)) return tens + static_cast<std::int64_t>(*index);
    // A word not in the table is read as digits; a word that is neither gives only the tens, or 0.
    return tens + number(word);
}

// A day of the month: "5", "5th", "fifth", "twenty-first".
std::int64_t day_value(std::string_view text) {
    // Slot 0 is the empty string so that each ordinal sits at the index of its value.
    static constexpr std::array<std::string_view, 20> kOrdinals = {
        "",          "first",     "second",      "third",      "fourth",
        "fifth",     "sixth",     "seventh",     "eighth",     "ninth",
        "tenth",     "eleventh",  "twelfth",     "thirteenth", "fourteenth",
        "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
    // The group is never empty on a match, so front() is safe to call here. Digits with a suffix
    // ("5th") are read by number().
    if (platform::is_ascii_digit(text.front())) return number(text);
    // These two have no units word after them, so they are matched whole rather than split.
    if (text == "twentieth") return 20;
    if (text == "thirtieth") return 30;
    std::int64_t tens = 0;
    if (text.starts_with("twenty")) tens = 20;
    if (text.starts_with("thirty")) tens = 30;
    // "twenty" and "thirty" both have six letters, so seven characters removes the word and its
    // separator. "twenty-first" leaves "first", giving 21.
    if (tens != 0) text.remove_prefix(7);  // the word and the space or hyphen
    return tens + static_cast<std::int64_t>(index_of(kOrdinals, text));
}

// Compares the first three letters only, so "september" and "sept" both give 9. The result runs
// from 1 to 12.
unsigned month_number(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kShort = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    return static_cast<unsigned>(index_of(kShort, name.substr(0, 3))) + 1;
}

// Gives 0 for Sunday up to 6 for Saturday, the same numbering as date::weekday::c_encoding, which
// read_weekdays_away relies on.
unsigned weekday_number(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kShort = {"sun", "mon", "tue", "wed",
                                                               "thu", "fri", "sat"};
    return static_cast<unsigned>(index_of(kShort, name.substr(0, 3)));
}

// Words pointing forward give +1 and backward give -1; any other word, including "this", "current"
// and "the", gives 0.
int relative_word(std::string_view word) {
    if (word == "next" || word == "coming" || word == "following" || word == "upcoming") return 1;
    if (word == "last" || word == "previous") return -1;
    return 0;
}

// The name is compared exactly. Any other name, evening and night included, falls through to the
// last set of values.
PartOfDay part_named(std::string_view name) {
    if (name == "morning") return {6, 12, 0, 1};
    if (name == "afternoon") return {12, 18, 12, 12};
    if (name == "am") return {0, 12, 0, 1};
    if (name == "pm") return {12, 24, 12, 12};
    return {18, 24, 12, 17};  // evening, night
}

std::int64_t this_year(const ReadingContext& c) {
    // The year of the context's today(), widened to int64 for date arithmetic.
    return static_cast<int>(date::year_month_day{c.today()}.year());
}

unsigned this_month(const ReadingContext& c) {
    return static_cast<unsigned>(date::year_month_day{c.today()}.month());
}

void read_now(const RegexCaptures&, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    // Uses the full reference instant at second grain, not just today's date.
    out.push_back(finished_reading(begin, end, TimeInstant{Grain::Second, c.reference}));
}

void read_relative_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    // Exactly one of the two groups is set on a match. "today" leaves the offset at 0.
    const std::string_view word = m.group(1) ? *m.group(1) : *m.group(2);
    int offset = 0;
    if (word == "day after tomorrow") offset = 2;
    if (word == "day before yesterday") offset = -2;
    // "tmr" and "tmrw" both start with "tmr".
    if (word == "tomorrow" || word.starts_with("tmr")) offset = 1;
    if (word == "yesterday") offset = -1;
    out.push_back(day_reading(begin, end, add_days(c.today(), offset)));
}

void read_tonight(const RegexCaptures&, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    Reading reading = day_reading(begin, end, c.today());
    // Tonight is today's date carrying the evening part.
    reading.part = part_named("evening");
    out.push_back(reading);
}

void read_part_of_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext& c, Readings& out) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    // Group 3 is set only in the "in the am" form. The day is fixed to today only with "this";
    // otherwise the reading holds the part alone.
    reading.part = part_named(m.group(3) ? *m.group(3) : *m.group(2));
    if (m.group(1)) reading.day = c.today();
    out.push_back(reading);
}

void read_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    std::optional<int> weeks;
    // weeks stays empty when no relative word was given. Only then is the stated weekday recorded
    // on the reading.
    if (m.group(1)) weeks = relative_word(*m.group(1));
    const unsigned weekday = weekday_number(*m.group(2));
    Reading reading = day_reading(begin, end, weekday_day(c.today(), weekday, weeks));
    if (!weeks) reading.stated_weekday = weekday;
    out.push_back(reading);
}

// "Tuesday after next": the one of the week after next week.
void read_weekday_after_next(const RegexCaptures& m, std::size_t begin, std::size_t end,
                             const ReadingContext& c, Readings& out) {
    // Asks weekday_day for the weekday two weeks on.
    out.push_back(day_reading(begin, end, weekday_day(c.today(), weekday_number(*m.group(1)), 2)));
}

void read_weekday_of_week(const RegexCaptures& m, std::size_t begin, std::size_t end,
                          const ReadingContext& c, Readings& out) {
    // "friday of next week" passes +1 as the week, "of last week" passes -1.
    out.push_back(day_reading(
        begin, end,
        weekday_day(c.today(), weekday_number(*m.group(1)), relative_word(*m.group(2)))));
}

// "2 Mondays from now": counted from the first one after today (before it, back).
void read_weekdays_away(const RegexCaptures& m, std::size_t begin, std::size_t end,
                        const ReadingContext& c, Readings& out) {
    const std::int64_t count = count_value(*m.group(1));
    // "0 Mondays from now" gives no reading.
    if (count < 1) return;
    const bool back = *m.group(3) == "ago" || *m.group(3) == "back";
    const unsigned weekday = weekday_number(*m.group(2));
    const unsigned today = date::weekday{c.today()}.c_encoding();
    // The first occurrence is never today. Forward from Wednesday (3) to Monday (1): (1+6-3)%7+1 =
    // 5 days. Back: (3+6-1)%7+1 = 2 days. The same weekday gives 7 either way.
    const std::int64_t first = back ? -static_cast<std::int64_t>((today + 6 - weekday) % 7 + 1)
                                    : static_cast<std::int64_t>((weekday + 6 - today) % 7 + 1);
    // Capping the count bounds the day offset; "2 Mondays from now" adds one week of 7 days to the
    // first occurrence.
    const std::int64_t weeks = std::min<std::int64_t>(count - 1, 1'000'000);
    out.push_back(day_reading(begin, end, add_days(c.today(), first + (back ? -7 : 7) * weeks)));
}

Grain unit_grain(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, Grain>, 14> kUnits = {{
        {"second", Grain::Second},
        {"sec", Grain::Second},
        {"minute", Grain::Minute},
        {"min", Grain::Minute},
        {"hour", Grain::Hour},
        {"hr", Grain::Hour},
        {"h", Grain::Hour},
        {"day", Grain::Day},
        {"week", Grain::Week},
        {"month", Grain::Month},
        {"quarter", Grain::Quarter},
        {"qtr", Grain::Quarter},
        {"year", Grain::Year},
        {"yr", Grain::Year},
    }};
    // Exact match against singular stems. Of the UNIT words, only "fortnight" reaches the
    // fallback, and moved_by doubles it.
    for (const auto& [name, grain] : kUnits)
        if (name == unit) return grain;
    return Grain::Week;  // fortnight, counted as two weeks
}

void read_period(const RegexCaptures& m, std::size_t begin, std::size_t end,
                 const ReadingContext& c, Readings& out) {
    // "next month" becomes period_instant(today, Month, 1) and "this year" becomes an offset of 0.
    out.push_back(finished_reading(
        begin, end, period_instant(c.today(), unit_grain(*m.group(2)), relative_word(*m.group(1)))));
}

void read_weekend(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    const int weeks = m.group(1) ? relative_word(*m.group(1)) : 0;
    // Picks Saturday (6) of the week chosen by the word; "the weekend" and a bare "weekend" use
    // week 0.
    out.push_back(day_reading(begin, end, weekday_day(c.today(), 6, weeks)));
}

void read_quarter(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    // Group 3 is set only in the "2024 q3" form, which moves the year and quarter to groups 3 and
    // 4. A missing year is taken as the current one.
    const bool year_first = m.group(3).has_value();
    const auto year = optional_number(m, year_first ? 3 : 2);
    const std::int64_t quarter = number(*m.group(year_first ? 4 : 1));
    out.push_back(
        finished_reading(begin, end, quarter_of_year(year.value_or(this_year(c)), quarter)));
}

void read_ordinal_quarter(const RegexCaptures& m, std::size_t begin, std::size_t end,
                          const ReadingContext& c, Readings& out) {
    // day_value reads "third" and "3rd" alike as 3.
    const std::int64_t quarter = day_value(*m.group(1));
    out.push_back(finished_reading(
        begin, end, quarter_of_year(optional_number(m, 2).value_or(this_year(c)), quarter)));
}

// The reference moved by `amount` units: a fraction only of seconds, minutes and hours,
// to the second, with the grain below the unit's.
std::optional<TimeInstant> moved_by(const ReadingContext& c, std::string_view amount,
                                    std::string_view unit, int sign) {
    // A fortnight shares Week with "week", and scale makes it count twice: "a fortnight ago" moves
    // -2 weeks.
    Grain grain = unit_grain(unit);
    const std::int64_t scale = unit == "fortnight" ? 2 : 1;
    // A whole count, from digits or a word, moves by whole units with the unit's own grain.
    if (amount.find('.') == std::string_view::npos)
        return shifted_by(c.reference, grain, sign * scale * count_value(amount));
    if (grain != Grain::Hour && grain != Grain::Minute && grain != Grain::Second)
        return std::nullopt;
    double value = 0;
    // "2.5 hours" gives 2.5 × 3600 = 9000 seconds. A fraction of days or larger units ("1.5 days")
    // gives nullopt.
    std::from_chars(amount.data(), amount.data() + amount.size(), value);
    const double unit_seconds = grain == Grain::Hour ? 3600 : grain == Grain::Minute ? 60 : 1;
    // llround rounds to the nearest second. add_seconds returns nothing when the move fails, and
    // that ends the reading.
    const auto time = add_seconds(c.reference, sign * std::llround(value * unit_seconds));
    if (!time) return std::nullopt;
    // A fraction of an hour is kept to the minute; a fraction of a minute or second is kept to the
    // second.
    return TimeInstant{grain == Grain::Hour ? Grain::Minute : Grain::Second, *time};
}

void read_in(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext& c,
             Readings& out) {
    // "in" always moves forward.
    out.push_back(finished_reading(begin, end, moved_by(c, *m.group(1), *m.group(2), 1)));
}

void read_ago(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext& c,
              Readings& out) {
    // "from now", "from today", "later" and "hence" move forward.
    const int sign = *m.group(3) == "ago" || *m.group(3) == "back" ? -1 : 1;
    out.push_back(finished_reading(begin, end, moved_by(c, *m.group(1), *m.group(2), sign)));
}

// "in an hour and a half", "in 1 hour 30 minutes".
void read_hours_and_minutes(const RegexCaptures& m, std::size_t begin, std::size_t end,
                            const ReadingContext& c, Readings& out) {
    // Exactly one of groups 2 and 3 is set. "in an hour and a half" moves 60 + 30 = 90 minutes;
    // "in 1 hour 75 minutes" is dropped.
    const std::int64_t minutes = m.group(2) ? 30 : number(*m.group(3));
    if (minutes > 59) return;
    out.push_back(finished_reading(
        begin, end,
        shifted_by(c.reference, Grain::Minute, count_value(*m.group(1)) * 60 + minutes)));
}

void read_half_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    // The optional group is compared with a literal, so only "ago" gives -30; "from now" and
    // "later" give +30.
    const std::int64_t sign = m.group(1) == "ago" ? -1 : 1;
    out.push_back(finished_reading(begin, end, shifted_by(c.reference, Grain::Minute, sign * 30)));
}

void read_part_of_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    // Groups 1, 2 and 3 are quarter, half and three quarters, in that order.
    const std::int64_t minutes = m.group(1) ? 15 : m.group(2) ? 30 : 45;
    out.push_back(finished_reading(begin, end, shifted_by(c.reference, Grain::Minute, minutes)));
}

void push_clock(std::size_t begin, std::size_t end, ClockTime clock, Readings& out) {
    // The single range gate for clock readings: an hour outside 0 to 23, or a minute or second
    // over 59, adds nothing.
    if (clock.hour < 0 || clock.hour > 23 || clock.minute > 59 || clock.second > 59) return;
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.clock = clock;
    out.push_back(reading);
}

// An hour with a half of the day ("pm", "p") and an optional minute and second.
void push_half_day_clock(std::size_t begin, std::size_t end, std::int64_t hour, bool pm,
                         std::optional<std::int64_t> minute, std::optional<std::int64_t> second,
                         Readings& out) {
    // 12 am becomes 12%12+0 = 0, 12 pm becomes 12, and 7 pm becomes 19. The grain is the finest
    // unit written. The fourth field is false because the half of the day is known.
    if (hour < 1 || hour > 12) return;
    const Grain grain = second ? Grain::Second : minute ? Grain::Minute : Grain::Hour;
    push_clock(
        begin, end,
        ClockTime{static_cast<int>(hour % 12 + (pm ? 12 : 0)), static_cast<int>(minute.value_or(0)),
                  grain, false, static_cast<int>(second.value_or(0))},
        out);
}

void read_clock12(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                  Readings& out) {
    if (m.group(1)) {
        // In the first form the hour may be a word ("seven pm"), so count_value reads it.
        push_half_day_clock(begin, end, count_value(*m.group(1)), m.group(4)->front() == 'p',
                            optional_number(m, 2), optional_number(m, 3), out);
        return;
    }
    // The compact form has no seconds; its letter is exactly "a" or "p".
    push_half_day_clock(begin, end, number(*m.group(5)), *m.group(7) == "p", optional_number(m, 6),
                        std::nullopt, out);
}

void read_clock24(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext&, Readings& out) {
    // Hours above 23 pass this step and are dropped by push_clock.
    const int hour = static_cast<int>(number(*m.group(1)));
    const auto second = optional_number(m, 3);
    // The fourth field is true only for hours 1 to 11, which may fall in either half of the day. 0
    // and 12 to 23 are taken as written.
    push_clock(begin, end,
               ClockTime{hour, static_cast<int>(number(*m.group(2))),
                         second ? Grain::Second : Grain::Minute, hour >= 1 && hour <= 11,
                         static_cast<int>(second.value_or(0))},
               out);
}

// "17h45", "17h": the day's hours counted to 24.
void read_hour_mark(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext&, Readings& out) {
    // Group 3 is the bare "17h" form, limited to 13 to 23 by the pattern. Otherwise groups 1 and 2
    // hold the hour and minute.
    if (m.group(3)) {
        push_clock(begin, end, ClockTime{static_cast<int>(number(*m.group(3))), 0, Grain::Hour},
                   out);
        return;
    }
    push_clock(begin, end,
               ClockTime{static_cast<int>(number(*m.group(1))),
                         static_cast<int>(number(*m.group(2))), Grain::Minute},
               out);
}

// "a quarter past 5pm", "20 minutes to 3", "ten to noon". "to", "till" and "before" are read
// only where they cannot close a range ("from 3 to 5pm", "10 to 5pm"): never after "from" or
// "between", and after a count in digits only with "minutes" or before noon or midnight.
void read_past_to(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                  Readings& out) {
    // Group 6 is the relation word and group 7 the hour. Group 4 is a minute count and group 5 its
    // optional "minutes" word.
    const std::string_view relation = *m.group(6);
    const std::string_view hour_word = *m.group(7);
    const bool named = hour_word == "noon" || hour_word == "midnight";
    const bool forward = relation == "past" || relation == "after";
    const auto count = m.group(4);
    const bool digit_count = count && !m.group(5) && platform::is_ascii_digit(count->front());
    // "10 to 5" is dropped, but "10 minutes to 5" and "10 to noon" are kept. An empty group 1
    // marks "from" or "between" before.
    if (!forward && (m.group(1) || (digit_count && !named))) return;
    // A half is read only with "past", so "half to 3" gives nothing.
    if (m.group(3) && relation != "past") return;
    const std::int64_t minutes = m.group(2) ? 15 : m.group(3) ? 30 : count_value(*count);
    std::int64_t hour = named ? (hour_word == "noon" ? 12 : 0) : count_value(hour_word);
    // With am or pm the hour must be 1 to 12. Without it, up to 23 is allowed.
    if (minutes < 1 || minutes > 59 || hour > 23 || (m.group(8) && (hour < 1 || hour > 12))) return;
    if (m.group(8)) hour = hour % 12 + (m.group(8)->front() == 'p' ? 12 : 0);
    const bool open = !named && !m.group(8) && hour >= 1 && hour <= 11;
    // Adding a day keeps the sum non-negative before the modulo. "ten to midnight": 0 - 10 + 1440
    // = 1430, which is 23:50.
    const std::int64_t total = (hour * 60 + (forward ? minutes : -minutes) + 24 * 60) % (24 * 60);
    // "a quarter to 5pm" gives 17×60 - 15 = 1005, which is 16:45, not open. "twenty past 3" gives
    // 3:20, open.
    push_clock(begin, end,
               ClockTime{static_cast<int>(total / 60), static_cast<int>(total % 60), Grain::Minute,
                         open && total / 60 <= 11},
               out);
}

// A number that is an hour only beside a part of the day ("7 tonight").
void read_bare_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext&, Readings& out) {
    // The hour must be 1 to 12. Only this reader sets the sixth field of ClockTime to true.
    const std::int64_t hour = count_value(*m.group(1));
    if (hour < 1 || hour > 12) return;
    push_clock(begin, end, ClockTime{static_cast<int>(hour), 0, Grain::Hour, hour <= 11, 0, true},
               out);
}

// An hour without a half of the day: 1 to 11 may be before or after noon.
void push_bare_hour(std::size_t begin, std::size_t end, std::int64_t hour, Readings& out) {
    // 0 and 12 are taken as written; push_clock drops anything above 23.
    push_clock(begin, end, ClockTime{static_cast<int>(hour), 0, Grain::Hour, hour >= 1 && hour <= 11},
               out);
}

void read_oclock(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
                 Readings& out) {
    // "seven o'clock" gives hour 7, marked as possibly either half of the day.
    push_bare_hour(begin, end, count_value(*m.group(1)), out);
}

void read_at_hour(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext&, Readings& out) {
    // The pattern allows digits only, so number() is used rather than count_value.
    push_bare_hour(begin, end, number(*m.group(1)), out);
}

void read_noon(const RegexCaptures& m, std::size_t begin, std::size_t end, const ReadingContext&,
               Readings& out) {
    // Midnight is hour 0; noon and midday are 12. Neither is open.
    push_clock(begin, end, ClockTime{*m.group(1) == "midnight" ? 0 : 12, 0, Grain::Hour, false},
               out);
}

// A month and day, of `year` or (open) the nearest from today on.
void push_date(std::size_t begin, std::size_t end, const ReadingContext& c,
               std::optional<std::int64_t> year, std::int64_t month, std::int64_t day,
               Readings& out) {
    // calendar_day may find no day. The reading is still pushed, with an empty day.
    Reading reading = day_reading(begin, end, calendar_day(c.today(), year, month, day));
    // The open month and day are stored only when no year was given and both fall in their plain
    // ranges.
    if (!year && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        reading.open_date = OpenDate{static_cast<unsigned>(month), static_cast<unsigned>(day)};
    out.push_back(reading);
}

void read_month_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    // Group 3 is the optional year, group 1 the month and group 2 the day.
    push_date(begin, end, c, optional_number(m, 3), month_number(*m.group(1)),
              day_value(*m.group(2)), out);
}

void read_day_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                    const ReadingContext& c, Readings& out) {
    // Same as read_month_day with the day and month groups swapped.
    push_date(begin, end, c, optional_number(m, 3), month_number(*m.group(2)),
              day_value(*m.group(1)), out);
}

void read_day_month_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
                         const ReadingContext& c, Readings& out) {
    // "5-mar-24" gives 2024-03-05 through full_year.
    push_date(begin, end, c, full_year(*m.group(4)), month_number(*m.group(3)), number(*m.group(1)),
              out);
}

// Numbers that make no date are no reading.
void push_numeric_date(std::size_t begin, std::size_t end, const ReadingContext& c,
                       std::optional<std::int64_t> year, std::int64_t month, std::int64_t day,
                       Readings& out) {
    // The date is checked first, so "13/45" yields no reading, unlike the named-month readers,
    // which always push one.
    if (calendar_day(c.today(), year, month, day)) push_date(begin, end, c, year, month, day, out);
}

void read_iso_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                   const ReadingContext& c, Readings& out) {
    // "2024-03-05" is read as year, month, day; group 2 is the separator.
    push_numeric_date(begin, end, c, number(*m.group(1)), number(*m.group(3)), number(*m.group(4)),
                      out);
}

void read_slash_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                     const ReadingContext& c, Readings& out) {
    std::optional<std::int64_t> year;
    // "3/4" gives March 4 with an open year. "3/4/24" gives March 4, 2024.
    if (m.group(3)) year = full_year(*m.group(3));
    push_numeric_date(begin, end, c, year, number(*m.group(1)), number(*m.group(2)), out);
}

void read_dot_date(const RegexCaptures& m, std::size_t begin, std::size_t end,
                   const ReadingContext& c, Readings& out) {
    // "5.3.2024" gives 5 March 2024.
    push_numeric_date(begin, end, c, number(*m.group(3)), number(*m.group(2)), number(*m.group(1)),
                      out);
}

// The first day of a month of a year, with grain Month.
std::optional<TimeInstant> month_instant(std::int64_t year, unsigned month) {
    // The year is range-checked before it is cast to int for date::year. Callers pass months 1 to
    // 12.
    if (year < 0 || year > 9999) return std::nullopt;
    return TimeInstant{Grain::Month, WallClock{date::local_days{date::year{static_cast<int>(year)} /
                                                                date::month{month} / 1}}};
}

void read_year_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                     const ReadingContext&, Readings& out) {
    // The pattern limits the month to 01 to 12 and the year to 1900 to 2199.
    out.push_back(finished_reading(
        begin, end,
        month_instant(number(*m.group(1)), static_cast<unsigned>(number(*m.group(2))))));
}

void read_month_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
                     const ReadingContext&, Readings& out) {
    // Group 2 is the year and group 1 the month name.
    out.push_back(finished_reading(begin, end,
                                   month_instant(number(*m.group(2)), month_number(*m.group(1)))));
}

// A month named alone ("in April", "this April") is the next one from the current month
// on; "next April" the first after the current month, "last April" the latest before it,
// "April after next" the one after next April.
void read_named_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext& c, Readings& out) {
    const bool after_next = m.group(3).has_value();
    const unsigned month = month_number(after_next ? *m.group(3) : *m.group(2));
    const std::string_view word = after_next ? "next" : *m.group(1);
    const unsigned current = this_month(c);
    std::int64_t year = this_year(c);
    // With June current: "in april" falls next year and "in june" this year.
    if (word == "in" || word == "this") year += month < current ? 1 : 0;
    // With June current: "next june" is next year, and "april after next" is two years on.
    if (word == "next") year += (month <= current ? 1 : 0) + (after_next ? 1 : 0);
    // With June current: "last june" is last year, "last may" this year.
    if (word == "last") year -= month >= current ? 1 : 0;
    out.push_back(finished_reading(begin, end, month_instant(year, month)));
}

void read_in_year(const RegexCaptures& m, std::size_t begin, std::size_t end,
                  const ReadingContext& c, Readings& out) {
    // Passes a year offset: "in 2030" when today is in 2025 gives period_instant(today, Year, 5).
    out.push_back(finished_reading(
        begin, end, period_instant(c.today(), Grain::Year, number(*m.group(1)) - this_year(c))));
}

std::int64_t ordinal_value(std::string_view word) {
    if (word == "last") return -1;
    // "2nd" gives 2 and "fifth" gives 5.
    return day_value(word);
}

// A month named alone is the next one from the current month on.
std::int64_t year_of_named_month(const ReadingContext& c, unsigned month) {
    // The current month counts as this year, not next.
    return month >= this_month(c) ? this_year(c) : this_year(c) + 1;
}

// Plain holder for the counted month: a year and a month from 1 to 12.
struct YearMonth {
    std::int64_t year = 0;
    unsigned month = 0;
};

// The month an ordinal weekday is counted in: next, this, last or "the" month, or a month
// named with or without its year.
std::optional<YearMonth> counted_month(const RegexCaptures& m, const ReadingContext& c) {
    // Group 3 picks a month relative to today; "the month" gives offset 0, the current month.
    // month_start may find none.
    if (const auto relative = m.group(3)) {
        const auto first = month_start(c.today(), relative_word(*relative));
        if (!first) return std::nullopt;
        const date::year_month_day ymd{*first};
        return YearMonth{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())};
    }
    const unsigned month = month_number(*m.group(4));
    // Otherwise the named month is in group 4, and its year is group 5 or the next one from the
    // current month on.
    return YearMonth{optional_number(m, 5).value_or(year_of_named_month(c, month)), month};
}

void read_ordinal_weekday(const RegexCaptures& m, std::size_t begin, std::size_t end,
                          const ReadingContext& c, Readings& out) {
    std::optional<date::local_days> day;
    // "last friday of march" passes ordinal -1. If no such day exists, the reading is pushed with
    // an empty day.
    if (const auto month = counted_month(m, c)) {
        if (const auto found = nth_weekday_of_month(month->year, month->month,
                                                    weekday_number(*m.group(2)),
                                                    ordinal_value(*m.group(1))))
            day = date::local_days{*found};
    }
    out.push_back(day_reading(begin, end, day));
}

// "the second week of April": weeks run from Monday and belong to the month that holds
// four or more of their days, so the first is the week of the 4th and the last the week of
// the fourth day from the end.
void read_week_of_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                        const ReadingContext& c, Readings& out) {
    const unsigned month = month_number(*m.group(2));
    const std::int64_t year = optional_number(m, 3).value_or(year_of_named_month(c, month));
    const std::int64_t ordinal = ordinal_value(*m.group(1));
    // The 4th always lies in the month's first week under this rule, so it anchors the count.
    std::optional<date::local_days> anchor = calendar_day(c.today(), year, month, 4);
    if (anchor && ordinal < 0) {
        const auto next_first = month_start(*anchor, 1);
        // For "last", the anchor becomes the fourth day from the end: first of next month minus 4,
        // so April 27 for April.
        anchor = next_first ? add_days(*next_first, -4) : std::nullopt;
    }
    // week_start is given the anchor and ordinal minus one, or 0 for "last", so "second week"
    // moves one week from the anchor.
    const auto monday = anchor ? week_start(*anchor, ordinal < 0 ? 0 : ordinal - 1) : std::nullopt;
    // The Thursday decides the month: a Monday-based week has four or more days in the month
    // holding its Thursday.
    const auto thursday = monday ? add_days(*monday, 3) : std::nullopt;
    std::optional<TimeInstant> week;
    // A fifth week that the month does not have is none.
    if (thursday && date::year_month_day{*thursday}.month() == date::month{month})
        week = TimeInstant{Grain::Week, WallClock{*monday}};
    out.push_back(finished_reading(begin, end, week));
}

// "the 15th", "the 15 of next month", "the fifteenth of next month": without a month, the
// next such day; a bare number or a word needs the month.
void read_day_of_month(const RegexCaptures& m, std::size_t begin, std::size_t end,
                       const ReadingContext& c, Readings& out) {
    const std::string_view text = *m.group(1);
    const std::int64_t day = day_value(text);
    // With a relative month, any day form is accepted, and day_of_month settles it.
    if (m.group(2)) {
        out.push_back(
            day_reading(begin, end, day_of_month(c.today(), relative_word(*m.group(2)), day)));
        return;
    }
    // Without a month, only digits with a suffix ("15th") are read. "the 15" and "the fifteenth"
    // give nothing. Month 0 in the open date records the day alone.
    if (!platform::is_ascii_digit(text.back()) && platform::is_ascii_digit(text.front())) {
        Reading reading = day_reading(begin, end, next_day_of_month(c.today(), day));
        reading.open_date = OpenDate{0, static_cast<unsigned>(day)};
        out.push_back(reading);
    }
}

// "21st" is a date only beside a weekday ("Friday 21st").
void read_ordinal_day(const RegexCaptures& m, std::size_t begin, std::size_t end,
                      const ReadingContext& c, Readings& out) {
    const std::int64_t day = number(*m.group(1));
    // Same reading as "the 15th", flagged so that it counts only when a weekday stands beside it.
    Reading reading = day_reading(begin, end, next_day_of_month(c.today(), day));
    reading.open_date = OpenDate{0, static_cast<unsigned>(day)};
    reading.needs_weekday = true;
    out.push_back(reading);
}

#undef SMALL_NUMBER
#undef FEW
#undef COUNT
#undef AMOUNT
#undef UNIT
#undef MONTHS
#undef WEEKDAYS
#undef BEFORE_DATE
#undef ORDINAL
#undef HOUR_WORD
#undef AM_PM
#undef DAY_WORD
#undef DAY_NUMBER
#undef MINUTE_WORD
#undef YEAR

// Cues: literals one of which each rule's matches hold.
constexpr std::string_view kMonthCue = "jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec";
// Three-letter stems appear in every weekday spelling the patterns accept.
constexpr std::string_view kWeekdayCue = "sun|mon|tue|wed|thu|fri|sat";

// Each entry holds a pattern, its reader and a cue string. The last entry comes from zone_rule().
const std::array<ReadingRule, 40> kRules = {{
    {&kNow, read_now, "now|what time"},
    {&kRelativeDay, read_relative_day, "today|tomorrow|tmr|yesterday"},
    {&kTonight, read_tonight, "tonight"},
    {&kPartOfDay, read_part_of_day, "morning|afternoon|evening|night|in the"},
    {&kWeekday, read_weekday, kWeekdayCue},
    {&kWeekdayAfterNext, read_weekday_after_next, "after next"},
    {&kWeekdayOfWeek, read_weekday_of_week, " week"},
    {&kWeekdaysAway, read_weekdays_away, kWeekdayCue},
    {&kPeriod, read_period, "week|month|quarter|qtr|year"},
    {&kIn, read_in, "in "},
    {&kAgo, read_ago, "ago|from|later|hence|back"},
    {&kHoursAndMinutes, read_hours_and_minutes, "h"},
    {&kHalfHour, read_half_hour, "half"},
    {&kPartOfHour, read_part_of_hour, "in "},
    {&kClock12, read_clock12, "a|p"},
    {&kClock24, read_clock24, ":"},
    {&kHourMark, read_hour_mark, "h"},
    {&kPastTo, read_past_to, "past|after|to|till|before"},
    {&kBareHour, read_bare_hour, "tonight|tomorrow|today|this|in the|at night"},
    {&kNoon, read_noon, "noon|midday|midnight"},
    {&kOClock, read_oclock, "clock"},
    {&kAtHour, read_at_hour, "at "},
    {&kMonthDay, read_month_day, kMonthCue},
    {&kDayMonth, read_day_month, kMonthCue},
    {&kDayMonthYear, read_day_month_year, kMonthCue},
    {&kIsoDate, read_iso_date, "-|/"},
    {&kYearMonth, read_year_month, "-"},
    {&kSlashDate, read_slash_date, "/"},
    {&kDotDate, read_dot_date, "."},
    {&kMonthYear, read_month_year, kMonthCue},
    {&kNamedMonth, read_named_month, kMonthCue},
    {&kInYear, read_in_year, "in "},
    {&kWeekend, read_weekend, "weekend"},
    {&kQuarter, read_quarter, "q"},
    {&kOrdinalQuarter, read_ordinal_quarter, "quarter|qtr"},
    {&kOrdinalWeekday, read_ordinal_weekday, kWeekdayCue},
    {&kWeekOfMonth, read_week_of_month, " week"},
    {&kDayOfMonth, read_day_of_month, "the "},
    {&kOrdinalDay, read_ordinal_day, "st|nd|rd|th"},
    zone_rule(),
}};

bool is_english_separator(std::string_view between) {
    // Text made only of spaces, or empty text, counts as a separator.
    const std::size_t first = between.find_first_not_of(' ');
    if (first == std::string_view::npos) return true;
    // Strips outer spaces; find_last_not_of cannot fail once a non-space was found.
    const std::string_view word = between.substr(first, between.find_last_not_of(' ') - first + 1);
    // Inner spacing must match exactly: ", at" with one space passes, while "in  the" with two
    // spaces does not.
    return word == "," || word == "at" || word == "on" || word == "@" || word == ", at" ||
           word == "in the";
}

}  // namespace

const LanguageRules& english_rules() {
    // A function-local static is built once, on the first call, and the same object is returned by
    // reference to every caller.
    static const LanguageRules kEnglish{kRules, is_english_separator, &kDateWords, &kTimeWords,
                                        kJoiningWords};
    return kEnglish;
}

}  // namespace temporal
