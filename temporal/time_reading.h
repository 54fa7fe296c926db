// The parser's intermediate readings: pieces of a time expression (a day, a part of the
// day, a clock time) that neighbouring readings can join, or a finished value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/regex.h"
#include "temporal/time_entity.h"

namespace temporal {

// A span of the day such as "morning", as whole hours [start, end).
struct PartOfDay {
    int start_hour = 0;
    int end_hour = 0;
    int afternoon_below = 0;  // an open clock hour below this is read after noon
    int clock_from = 0;       // the first hour that a bare number ("7 tonight") may name in it
};

// A time of day without a date.
struct ClockTime {
    int hour = 0;
    int minute = 0;
    Grain grain = Grain::Hour;
    bool half_day_open = false;  // "3点": could be 03:00 or 15:00
    int second = 0;
    bool needs_part = false;  // a bare number ("7 tonight"): an hour only beside a part of day
};

// A month and day whose year the reader chose as the nearest from today on, or a day of
// the month alone (month 0) whose month it chose so; a stated weekday may choose another.
struct OpenDate {
    unsigned month = 0;
    unsigned day = 0;
};

struct Reading {
    std::size_t begin = 0;
    std::size_t end = 0;
    // A finished value that joins nothing (offsets, weeks, months, years, now).
    std::optional<std::variant<TimeInstant, TimeInterval>> finished;
    // Pieces that join their neighbours.
    std::optional<date::local_days> day;
    std::optional<PartOfDay> part;
    std::optional<ClockTime> clock;
    // A weekday named without this/next/last: beside a date, the two must agree.
    std::optional<unsigned> stated_weekday;  // 0 Sunday ... 6 Saturday
    std::optional<OpenDate> open_date;
    bool needs_weekday = false;  // a day number alone ("21st") is a date only beside a weekday
    // A zone's UTC offset: the clock time beside it is read at that offset.
    std::optional<std::chrono::minutes> zone;
    bool out_of_range = false;
};

// Reading helpers shared by the language rules.
struct ReadingContext {
    WallClock reference;
    std::chrono::seconds offset{0};  // the reference's UTC offset

    date::local_days today() const { return date::floor<date::days>(reference); }
};

Reading finished_reading(std::size_t begin, std::size_t end, std::optional<TimeInstant> instant);
Reading day_reading(std::size_t begin, std::size_t end, std::optional<date::local_days> day);
// A zone that a clock time beside it is read in.
void push_zone(std::size_t begin, std::size_t end, std::chrono::minutes offset,
               std::vector<Reading>& out);

// `day` moved by `count` days / to the Monday of the week `count` weeks on / to the first
// of the month `count` months on / to 1 January `count` years on; none outside years
// 0..9999.
std::optional<date::local_days> add_days(date::local_days day, std::int64_t count);
std::optional<date::local_days> week_start(date::local_days day, std::int64_t weeks);
std::optional<date::local_days> month_start(date::local_days day, std::int64_t months);
std::optional<date::local_days> year_start(date::local_days day, std::int64_t years);
// The same day of the month `months` months on, clamped to that month's last day.
std::optional<date::local_days> add_months(date::local_days day, std::int64_t months);
// The reference moved by a count of seconds, none outside years 0..9999.
std::optional<WallClock> add_seconds(WallClock time, std::int64_t seconds);

// The reference moved by a duration of `count` units: Second, Minute and Hour keep the
// clock and take the unit's grain; Day, Week, Month, Quarter and Year move the date
// (months clamped to the month's end) with grain Day.
std::optional<TimeInstant> shifted_by(WallClock reference, Grain unit, std::int64_t count);
// The start of the week (from Monday), month, quarter or year `count` periods from
// today's, with the period's grain.
std::optional<TimeInstant> period_instant(date::local_days today, Grain period, std::int64_t count);
// The first day of quarter `quarter` (1..4) of `year`, with grain Quarter.
std::optional<TimeInstant> quarter_of_year(std::int64_t year, std::int64_t quarter);

// Day `day` of the month `months` months from today's; none when that month has no such
// day.
std::optional<date::local_days> day_of_month(date::local_days today, std::int64_t months,
                                             std::int64_t day);
// The next day numbered `day` from today on, in the first month that has one.
std::optional<date::local_days> next_day_of_month(date::local_days today, std::int64_t day);

// The weekday (0 Sunday ... 6 Saturday): the nearest from today on (relative_weeks none),
// or that day of the ISO week `relative_weeks` weeks from the current one.
std::optional<date::local_days> weekday_day(date::local_days today, unsigned weekday,
                                            std::optional<int> relative_weeks);

// A month and day: of `year`, or without one the nearest from today on; none when the
// date does not exist.
std::optional<date::local_days> calendar_day(date::local_days today, std::optional<std::int64_t> year,
                                             std::int64_t month, std::int64_t day);

// One rule of a language: a pattern and what a match of it reads as (nothing, one
// reading or several).
struct ReadingRule {
    const platform::LazyRegex* pattern;
    void (*read)(const platform::RegexCaptures& match, std::size_t begin, std::size_t end,
                 const ReadingContext& context, std::vector<Reading>& out);
    // Literals separated by "|", one of which every match holds; a text with none of them
    // is not searched (a cheap test before the pattern). Empty: always searched.
    std::string_view cue = {};
};

// Every reading that the rules find: each rule's matches from left to right.
std::vector<Reading> apply_rules(std::string_view text, std::span<const ReadingRule> rules,
                                 const ReadingContext& context);

// What a language reads: its rules, the separators that may stand between joined
// pieces, and the guard's word lists (see `finish_readings`).
struct LanguageRules {
    std::span<const ReadingRule> rules;
    bool (*is_separator)(std::string_view between);
    // Words that name a date (a month name, a day number, an ordinal): one anywhere
    // outside a reading means the text names a second date.
    const platform::LazyRegex* date_words;
    // Words that carry time meaning: a number, a clock form, a month or weekday name, an
    // ordinal, a part of the day, a unit, a zone, ...
    const platform::LazyRegex* time_words;
    // Words that may stand between a reading and a word next to it ("on", "the", 的);
    // ASCII-letter words count only as whole words.
    std::span<const std::string_view> joining_words;
};

// Joins neighbouring readings of `searched` whose pieces complement each other when the
// text between them is a separator, and turns the readings that stand alone into entities
// of `text` (the same bytes before case folding).
std::vector<TimeEntity> finish_readings(std::string_view text, std::string_view searched,
                                        std::vector<Reading> readings,
                                        const ReadingContext& context,
                                        const LanguageRules& language);

// The guard, one rule for every language: the reading of [begin, end) of `searched` is a
// whole expression unless a date word lies outside it, or a time word that does not lie
// inside it touches the span from the end of the word before it to the start of the word
// after it (skipping spaces, joining words, and "/", "-", ":" or "." written between two
// tokens).
bool reads_whole_expression(std::string_view searched, std::size_t begin, std::size_t end,
                            const LanguageRules& language);

}  // namespace temporal
