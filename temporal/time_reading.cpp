/*
 * Turns regex matches of time expressions into intermediate readings, joins neighbouring readings
 * whose pieces complement each other, and evaluates what stands alone against a reference time.
 * `apply_rules` runs each rule whose cue occurs in the text and collects its readings.
 * `finish_readings` joins adjacent pairs in repeated passes, sorts by span and converts readings
 * to entities through `value_of` and `compose`. The calendar helpers keep every result within
 * years 0..9999 and return none outside; saturating products and clamps turn huge counts into
 * out-of-range results instead of overflows. `reads_whole_expression` is a separate guard that
 * checks the date and time words around a span.
 */
#include "temporal/time_reading.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "platform/ascii.h"

namespace temporal {
namespace {

using Days = date::local_days;

// Used by `add_seconds` to turn a second count into a day number for the range check.
constexpr std::int64_t kSecondsPerDay = 86'400;

// The day's count in days from the library's epoch; negative for days before it.
std::int64_t day_number(Days day) { return day.time_since_epoch().count(); }

// Together with `kLastDay`, this bounds every day the helpers return: 1 January of year 0 through
// 31 December 9999.
const std::int64_t kFirstDay = day_number(Days{date::year{0} / 1 / 1});
const std::int64_t kLastDay = day_number(Days{date::year{9999} / 12 / 31});

std::optional<Days> day_from_number(std::int64_t number) {
    // Inside the bounds the count fits an int, so the cast below loses nothing.
    if (number < kFirstDay || number > kLastDay) return std::nullopt;
    return Days{date::days{static_cast<int>(number)}};
}

// Rounds toward negative infinity, whereas C++ division truncates. floor_div(-1, 12) is -1, not 0:
// q is 0, the remainder is -1 and the signs differ. So month index -1 lands in year -1 and is
// rejected rather than read as year 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Saturating product, so that huge counts fall out of range instead of wrapping.
std::int64_t times(std::int64_t count, std::int64_t unit) {
    // The limit of 2^50 is far beyond the days or seconds in years 0..9999, so a saturated product
    // still falls out of range. The division form compares without multiplying, so it cannot
    // overflow; every call passes a positive unit.
    constexpr std::int64_t kLimit = std::int64_t{1} << 50;
    if (count > kLimit / unit) return kLimit;
    if (count < -kLimit / unit) return -kLimit;
    return count * unit;
}

// The clock time on `day`.
WallClock at(Days day, int hour, int minute, int second = 0) {
    // An hour of 24, as a part of day's end hour, gives midnight at the start of the next day.
    return WallClock{day} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

// Drops the seconds (for Minute) or the minutes too (for Hour), so a candidate is compared at the
// reading's own grain. At 15:00:30, a Minute-grain 15:00 has not passed yet; other grains are left
// as they are.
WallClock truncate(WallClock time, Grain grain) {
    if (grain == Grain::Hour) return date::floor<std::chrono::hours>(time);
    if (grain == Grain::Minute) return date::floor<std::chrono::minutes>(time);
    return time;
}

// The first of the candidate times whose hour or minute has not passed yet.
TimeInstant next_occurrence(const ClockTime& clock, WallClock reference) {
    // The candidates are today, then tomorrow, and for an open hour below 12, the stated hour and
    // then the hour plus 12. At 14:30, an open "3" tries 03:00 today, which has passed, then 15:00
    // today, which is returned.
    const Days today = date::floor<date::days>(reference);
    const WallClock now = truncate(reference, clock.grain);
    std::vector<int> hours = {clock.hour};
    if (clock.half_day_open && clock.hour < 12) hours.push_back(clock.hour + 12);
    for (const Days day : {today, today + date::days{1}}) {
        for (const int hour : hours) {
            const WallClock candidate = at(day, hour, clock.minute, clock.second);
            if (candidate >= now) return {clock.grain, candidate};
        }
    }
    return {clock.grain, at(today + date::days{1}, clock.hour, clock.minute, clock.second)};
}

// Twelve (or zero) o'clock in a part of the day that runs to midnight is that midnight,
// the start of the next day.
bool is_midnight_of(const PartOfDay& part, const ClockTime& clock) {
    // True when the part ends at 24 and the hour is 12 or 0, as "12 tonight" is.
    return part.end_hour == 24 && (clock.hour == 12 || clock.hour == 0);
}

// With a clock, the part of day first adjusts the hour, and the result is placed on the stated day
// or at its next occurrence. A part alone gives its hours as an interval, and a day alone gives
// that day at grain Day; a missing day means today.
std::variant<TimeInstant, TimeInterval> compose(const Reading& reading, WallClock reference) {
    const Days today = date::floor<date::days>(reference);
    if (reading.clock) {
        ClockTime clock = *reading.clock;
        std::optional<Days> day = reading.day;
        // Midnight at the end of a part becomes 00:00 of the following day: "12 tonight" on day D
        // is D+1 00:00. Past 31 December 9999 the reading yields an empty interval.
        if (reading.part && is_midnight_of(*reading.part, clock)) {
            clock.hour = 0;
            clock.half_day_open = false;
            if (day) {
                day = add_days(*day, 1);
                if (!day) return TimeInterval{};
            }
        }
        // Twelve in a part of the day that begins at midnight (凌晨十二点) is that midnight.
        if (reading.part && reading.part->start_hour == 0 && clock.hour == 12) {
            clock.hour = 0;
            clock.half_day_open = false;
        }
        // A part settles an open hour: below `afternoon_below` it moves past noon. If
        // `afternoon_below` is 12, "3" becomes 15. The bare-number check then uses the adjusted
        // hour.
        if (reading.part && clock.half_day_open) {
            if (clock.hour < reading.part->afternoon_below) clock.hour += 12;
            clock.half_day_open = false;
            // "4 tonight" names no hour of the night.
            if (clock.needs_part && clock.hour < reading.part->clock_from) return TimeInterval{};
        }
        // An open hour today that has passed is read after noon; on another day it is the
        // first.
        if (day == today && clock.half_day_open &&
            at(today, clock.hour, clock.minute, clock.second) < truncate(reference, clock.grain))
            clock.hour += 12;
        // With no stated day and an open hour, `next_occurrence` chooses between the two halves of
        // the day.
        if (day) return TimeInstant{clock.grain, at(*day, clock.hour, clock.minute, clock.second)};
        return next_occurrence(clock, reference);
    }
    if (reading.part) {
        // The interval is [start_hour, end_hour) on the day at grain Hour; an end of 24 reaches
        // the next midnight.
        const Days day = reading.day.value_or(today);
        return TimeInterval{TimeInstant{Grain::Hour, at(day, reading.part->start_hour, 0)},
                            TimeInstant{Grain::Hour, at(day, reading.part->end_hour, 0)}};
    }
    return TimeInstant{Grain::Day, WallClock{reading.day.value_or(today)}};
}

// A clock time read in a named zone is composed against the reference as that zone's
// clocks show it, and keeps the zone's offset.
std::variant<TimeInstant, TimeInterval> value_of(const Reading& reading,
                                                 const ReadingContext& context) {
    // Out-of-range readings become an empty interval, and finished readings pass through
    // unchanged.
    if (reading.out_of_range) return TimeInterval{};
    if (reading.finished) return *reading.finished;
    if (!reading.zone) return compose(reading, context.reference);
    // The reference minus its own offset, plus the zone's: 20:00 at +08:00 read in a +01:00 zone
    // is composed against 13:00. Only an instant carries the zone's offset; an interval does not.
    auto value = compose(reading, context.reference - context.offset + *reading.zone);
    if (auto* instant = std::get_if<TimeInstant>(&value)) instant->offset = *reading.zone;
    return value;
}

// Whether a reading means a time on its own; pieces that need a neighbour do not.
bool stands_alone(const Reading& r) {
    // A lone day number, a zone without a clock, and a bare number without a part of day are
    // pieces that need a neighbour.
    if (r.needs_weekday || (r.zone && !r.clock)) return false;
    return !(r.clock && r.clock->needs_part && !r.part);
}

// Two days join only when exactly one names a weekday, so that the weekday can pick or confirm the
// date. Apart from that, no piece may appear on both sides.
bool joinable(const Reading& a, const Reading& b) {
    if (a.finished || b.finished || a.out_of_range || b.out_of_range) return false;
    if (a.day && b.day && a.stated_weekday.has_value() == b.stated_weekday.has_value())
        return false;
    return !(a.part && b.part) && !(a.clock && b.clock) && !(a.zone && b.zone);
}

// The day nearest to today among the date's candidates (its month and day in the last, this
// and the next year; its day number in the last, this and the next month) that falls on
// `weekday`, later ones first among equally near; a fixed date only when it falls on it.
std::optional<Days> agreeing_day(Days today, unsigned weekday, const Reading& date) {
    // The C encoding runs 0 Sunday to 6 Saturday, the same numbering as `stated_weekday`.
    const auto falls_on = [&](Days day) { return date::weekday{day}.c_encoding() == weekday; };
    // A fixed date either falls on the weekday or the join has no day.
    if (!date.open_date) return date.day && falls_on(*date.day) ? date.day : std::nullopt;
    const int year = static_cast<int>(date::year_month_day{today}.year());
    std::optional<Days> best;
    // The steps move by months for a day number alone (month 0) and by years for a month and day.
    // Steps ascend and ties use `<=`, so the later of two equally near days wins.
    for (const int step : {-1, 0, 1}) {
        const auto candidate =
            date.open_date->month == 0
                ? day_of_month(today, step, date.open_date->day)
                : calendar_day(today, year + step, date.open_date->month, date.open_date->day);
        if (!candidate || !falls_on(*candidate)) continue;
        const auto distance = [&](Days day) { return std::chrono::abs(day - today); };
        if (!best || distance(*candidate) <= distance(*best)) best = candidate;
    }
    return best;
}

// Keeps `a`'s pieces, extends the span to `b`'s end and fills the rest from `b`. `joinable` has
// already ruled out a part, clock or zone on both sides.
Reading joined(const Reading& a, const Reading& b, Days today) {
    Reading result = a;
    result.end = b.end;
    if (a.day && b.day) {
        // The weekday comes from whichever side names one, and the other side is the date it must
        // agree with. If no candidate agrees, the joined reading is out of range. The weekday and
        // open-date fields are cleared because the day is now settled.
        const Reading& named = a.stated_weekday ? a : b;
        result.day = agreeing_day(today, *named.stated_weekday, a.stated_weekday ? b : a);
        result.out_of_range = !result.day;
        result.stated_weekday.reset();
        result.open_date.reset();
        result.needs_weekday = false;
    } else if (b.day) {
        // `a` has no day, so `b`'s day arrives together with its weekday and open-date fields.
        result.day = b.day;
        result.stated_weekday = b.stated_weekday;
        result.open_date = b.open_date;
        result.needs_weekday = b.needs_weekday;
    }
    if (b.part) result.part = b.part;
    if (b.clock) result.clock = b.clock;
    if (b.zone) result.zone = b.zone;
    return result;
}

// What tells two readings apart: their span and the pieces they hold.
using ReadingKey = std::tuple<std::size_t, std::size_t, bool, bool, bool, bool>;

// Readings with the same span and the same set of pieces count as one, even if their values
// differ. This lets a join reached by two paths be added only once, and it bounds the passes in
// `finish_readings`.
ReadingKey key_of(const Reading& r) {
    return {r.begin,           r.end, r.day.has_value(), r.part.has_value(), r.clock.has_value(),
            r.zone.has_value()};
}

// Separators are short: only readings that begin within this many bytes are joined.
constexpr std::size_t kMaxSeparatorBytes = 8;

// Calls `on_match` with each match of `pattern` in `text` from left to right.
template <class OnMatch>
void for_each_match(std::string_view text, const platform::Regex& pattern, OnMatch&& on_match) {
    // The search resumes at each match's end, so matches never overlap.
    for (std::size_t start = 0; start < text.size();) {
        const auto match = pattern.captures(text, start);
        if (!match) break;
        const std::string_view whole = *match->group(0);
        // The position is a pointer difference, which relies on the group being a view into
        // `text`.
        const auto begin = static_cast<std::size_t>(whole.data() - text.data());
        const std::size_t end = begin + whole.size();
        on_match(*match, begin, end);
        // Patterns never match empty text; the guard keeps the loop finite if one did.
        start = end > begin ? end : text.size();
    }
}

// Only ASCII letters and digits are word bytes. The bytes of multi-byte UTF-8 characters are not,
// so a joining word next to CJK text still counts as whole.
bool is_word_byte(char c) {
    const char lower = platform::ascii_lower(c);
    return platform::is_ascii_digit(c) || (lower >= 'a' && lower <= 'z');
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Punctuation that joins two tokens written without a space: "4/5/16", "10:02:20".
bool is_glue(char c) { return c == '/' || c == '-' || c == ':' || c == '.'; }

// The joining word of `words` that stands at `pos` of `text`, by its length; 0 for none.
std::size_t joining_word_at(std::string_view text, std::size_t pos,
                            std::span<const std::string_view> words) {
    // The first word in list order that fits wins. A word that starts with a letter or digit needs
    // non-word bytes on both sides: "on" inside "Monday" is skipped. Other words, such as 的, match
    // anywhere.
    for (const std::string_view word : words) {
        if (!text.substr(pos).starts_with(word)) continue;
        const std::size_t after = pos + word.size();
        const bool letters = is_word_byte(word.front());
        if (letters && ((pos > 0 && is_word_byte(text[pos - 1])) ||
                        (after < text.size() && is_word_byte(text[after]))))
            continue;
        return word.size();
    }
    return 0;
}

// Past the spaces and joining words that follow `pos`: where the next word begins.
std::size_t next_word(std::string_view text, std::size_t pos,
                      std::span<const std::string_view> words) {
    // Glue is skipped only with non-space bytes on both sides, as in "10:02". Starting at the ':'
    // after "10", it steps to the "02" that follows.
    while (pos < text.size()) {
        if (is_space(text[pos])) {
            ++pos;
        } else if (const std::size_t length = joining_word_at(text, pos, words)) {
            pos += length;
        } else if (is_glue(text[pos]) && pos > 0 && !is_space(text[pos - 1]) &&
                   pos + 1 < text.size() && !is_space(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Back over the spaces and joining words that precede `pos`: where the word before ends.
std::size_t previous_word(std::string_view text, std::size_t pos,
                          std::span<const std::string_view> words) {
    // Mirrors `next_word` walking left. Glue at the very end of the text is not skipped.
    while (pos > 0) {
        if (is_space(text[pos - 1])) {
            --pos;
            continue;
        }
        if (is_glue(text[pos - 1]) && pos >= 2 && !is_space(text[pos - 2]) && pos < text.size() &&
            !is_space(text[pos])) {
            --pos;
            continue;
        }
        std::size_t length = 0;
        // When several words end at `pos`, the last one in the list sets the length.
        for (const std::string_view word : words)
            if (word.size() <= pos && joining_word_at(text, pos - word.size(), std::span(&word, 1)))
                length = word.size();
        if (length == 0) break;
        pos -= length;
    }
    return pos;
}

// Each literal between bars is searched in turn: "am|pm" looks for "am" and then "pm". For the
// last literal `bar` is npos, and `substr` clamps the length to the end.
bool holds_cue(std::string_view text, std::string_view cue) {
    if (cue.empty()) return true;
    for (std::size_t from = 0;;) {
        const std::size_t bar = cue.find('|', from);
        if (text.find(cue.substr(from, bar - from)) != std::string_view::npos) return true;
        if (bar == std::string_view::npos) return false;
        from = bar + 1;
    }
}

// Time words are short: one that ends at or after `left` begins at most this many bytes
// before it.
constexpr std::size_t kLongestTimeWord = 24;

// Whether a match of `words` in `text` lies outside [begin, end) and touches [left, right].
bool touches(std::string_view text, const platform::Regex& words, std::size_t begin,
             std::size_t end, std::size_t left, std::size_t right) {
    // The search starts up to `kLongestTimeWord` bytes before `left` and then backs over UTF-8
    // continuation bytes (10xxxxxx), so the pattern begins at a character boundary.
    std::size_t start = left > kLongestTimeWord ? left - kLongestTimeWord : 0;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    while (start < text.size()) {
        const auto match = words.captures(text, start);
        if (!match) return false;
        const std::string_view word = *match->group(0);
        const auto first = static_cast<std::size_t>(word.data() - text.data());
        const std::size_t last = first + word.size();
        // Matches come left to right, so once one begins after `right`, no later match can touch
        // the span.
        if (first > right) return false;
        // The word must reach outside the reading's span. A word that ends exactly at `left` still
        // counts as touching.
        if ((first < begin || last > end) && last >= left) return true;
        start = last > first ? last : text.size();
    }
    return false;
}

}  // namespace

// Without an instant, the reading is out of range: it joins nothing and `value_of` gives an empty
// interval.
Reading finished_reading(std::size_t begin, std::size_t end, std::optional<TimeInstant> instant) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    if (instant) {
        reading.finished = *instant;
    } else {
        reading.out_of_range = true;
    }
    return reading;
}

// A missing day, such as a date that does not exist, marks the reading out of range for the same
// reasons.
Reading day_reading(std::size_t begin, std::size_t end, std::optional<date::local_days> day) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.day = day;
    reading.out_of_range = !day;
    return reading;
}

// `stands_alone` rejects a zone without a clock, so a zone gives an entity only after it joins a
// clock.
void push_zone(std::size_t begin, std::size_t end, std::chrono::minutes offset,
               std::vector<Reading>& out) {
    Reading reading;
    reading.begin = begin;
    reading.end = end;
    reading.zone = offset;
    out.push_back(reading);
}

std::optional<Days> add_days(Days day, std::int64_t count) {
    // The clamp to four times the last day number keeps the sum from overflowing, while any
    // clamped count still lands outside the range.
    return day_from_number(day_number(day) + std::clamp<std::int64_t>(count, -kLastDay * 4, kLastDay * 4));
}

std::optional<Days> week_start(Days day, std::int64_t weeks) {
    // The ISO encoding runs Monday 1 to Sunday 7. A Wednesday (3) steps back 2 days to its Monday.
    const unsigned iso = date::weekday{day}.iso_encoding();
    return add_days(day - date::days{iso - 1}, times(weeks, 7));
}

std::optional<Days> month_start(Days day, std::int64_t months) {
    // Years and months are counted together as one month index. From March 2024, -3 months gives
    // 2024*12 + 2 - 3 = 24287; floor_div by 12 is 2023, and the month is 24287 - 24276 + 1 = 12,
    // so 1 December 2023.
    const date::year_month_day ymd{day};
    const std::int64_t index = static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 +
                               (static_cast<unsigned>(ymd.month()) - 1) +
                               std::clamp<std::int64_t>(months, -1'000'000, 1'000'000);
    const std::int64_t year = floor_div(index, 12);
    if (year < 0 || year > 9999) return std::nullopt;
    const auto month = static_cast<unsigned>(index - year * 12 + 1);
    return Days{date::year{static_cast<int>(year)} / date::month{month} / 1};
}

std::optional<Days> year_start(Days day, std::int64_t years) {
    // Starts from 1 January and moves by whole years' worth of months, using the saturating
    // product.
    return month_start(Days{date::year_month_day{day}.year() / 1 / 1}, times(years, 12));
}

// The day is clamped to the target month's last day: 31 January plus one month is 29 February 2024
// or 28 February 2023.
std::optional<Days> add_months(Days day, std::int64_t months) {
    const auto first = month_start(day, months);
    if (!first) return std::nullopt;
    const date::year_month target{date::year_month_day{*first}.year(),
                                  date::year_month_day{*first}.month()};
    const date::day last = date::year_month_day_last{target / date::last}.day();
    return Days{target / std::min(date::year_month_day{day}.day(), last)};
}

std::optional<WallClock> add_seconds(WallClock time, std::int64_t seconds) {
    // Treats the time's tick count as seconds. floor_div keeps times before the epoch on the right
    // day: -1 second falls on day -1.
    const std::int64_t total = time.time_since_epoch().count() + std::clamp<std::int64_t>(seconds, -(std::int64_t{1} << 50), std::int64_t{1} << 50);
    if (!day_from_number(floor_div(total, kSecondsPerDay))) return std::nullopt;
    return WallClock{std::chrono::seconds{total}};
}

// Sub-day units move the full clock time. All other units move today's date, dropping the time.
// Day and any other grain fall to the default and add days.
std::optional<TimeInstant> shifted_by(WallClock reference, Grain unit, std::int64_t count) {
    const Days today = date::floor<date::days>(reference);
    std::optional<Days> day;
    switch (unit) {
        case Grain::Second:
        case Grain::Minute:
        case Grain::Hour: {
            const std::int64_t scale = unit == Grain::Second ? 1 : unit == Grain::Minute ? 60 : 3600;
            const auto time = add_seconds(reference, times(count, scale));
            if (!time) return std::nullopt;
            return TimeInstant{unit, *time};
        }
        case Grain::Week: day = add_days(today, times(count, 7)); break;
        case Grain::Month: day = add_months(today, count); break;
        case Grain::Quarter: day = add_months(today, times(count, 3)); break;
        // A year is twelve months, so 29 February plus one year clamps to 28 February.
        case Grain::Year: day = add_months(today, times(count, 12)); break;
        default: day = add_days(today, count); break;
    }
    if (!day) return std::nullopt;
    return TimeInstant{Grain::Day, WallClock{*day}};
}

std::optional<TimeInstant> period_instant(Days today, Grain period, std::int64_t count) {
    std::optional<Days> day;
    switch (period) {
        case Grain::Week: day = week_start(today, count); break;
        case Grain::Month: day = month_start(today, count); break;
        case Grain::Quarter: {
            const auto month = static_cast<unsigned>(date::year_month_day{today}.month());
            // Moves back by the months already gone in the current quarter. In August, (8 - 1) % 3
            // is 1, so a count of 0 gives 1 July.
            day = month_start(today, times(count, 3) - (month - 1) % 3);
            break;
        }
        case Grain::Year: day = year_start(today, count); break;
        default: day = add_days(today, count); break;
    }
    if (!day) return std::nullopt;
    return TimeInstant{period, WallClock{*day}};
}

std::optional<TimeInstant> quarter_of_year(std::int64_t year, std::int64_t quarter) {
    if (year < 0 || year > 9999 || quarter < 1 || quarter > 4) return std::nullopt;
    // Quarter q begins in month 3q - 2: quarter 3 begins in July.
    const date::year_month_day first{date::year{static_cast<int>(year)},
                                     date::month{static_cast<unsigned>(quarter * 3 - 2)},
                                     date::day{1}};
    return TimeInstant{Grain::Quarter, WallClock{Days{first}}};
}

std::optional<Days> day_of_month(Days today, std::int64_t months, std::int64_t day) {
    const auto first = month_start(today, months);
    if (!first || day < 1 || day > 31) return std::nullopt;
    const date::year_month_day candidate = date::year_month_day{*first}.year() /
                                           date::year_month_day{*first}.month() /
                                           date::day{static_cast<unsigned>(day)};
    // Rejects days the month lacks, such as 31 April or 30 February.
    if (!candidate.ok()) return std::nullopt;
    return Days{candidate};
}

std::optional<Days> next_day_of_month(Days today, std::int64_t day) {
    // Every day number up to 31 comes round within three months.
    for (std::int64_t months = 0; months < 3; ++months) {
        const auto candidate = day_of_month(today, months, day);
        // From 1 February, day 30 skips February and gives 30 March.
        if (candidate && *candidate >= today) return candidate;
    }
    return std::nullopt;
}

std::optional<Days> weekday_day(Days today, unsigned weekday, std::optional<int> relative_weeks) {
    if (!relative_weeks) {
        const unsigned current = date::weekday{today}.c_encoding();
        // The nearest day from today on, today itself included. From a Friday (5), Monday (1) is
        // (1 + 7 - 5) % 7 = 3 days ahead.
        return add_days(today, (weekday + 7 - current) % 7);
    }
    const auto monday = week_start(today, *relative_weeks);
    if (!monday) return std::nullopt;
    // Converts Sunday-first numbering to an offset from Monday, so Sunday (0) is 6 days after it.
    return add_days(*monday, (weekday + 6) % 7);
}

std::optional<Days> calendar_day(Days today, std::optional<std::int64_t> year, std::int64_t month,
                                 std::int64_t day) {
    // The range checks come before the unsigned casts, so negative or huge values never reach
    // them.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const auto make = [&](std::int64_t y) -> std::optional<Days> {
        if (y < 0 || y > 9999) return std::nullopt;
        const date::year_month_day ymd{date::year{static_cast<int>(y)},
                                       date::month{static_cast<unsigned>(month)},
                                       date::day{static_cast<unsigned>(day)}};
        if (!ymd.ok()) return std::nullopt;
        return Days{ymd};
    };
    if (year) return make(*year);
    // 29 February may be years away.
    const int this_year = static_cast<int>(date::year_month_day{today}.year());
    // Tries this year and the eight after it, taking the first date not before today. From 1 March
    // 2023, 29 February gives 2024.
    for (int y = this_year; y <= this_year + 8; ++y) {
        const auto candidate = make(y);
        if (candidate && *candidate >= today) return candidate;
    }
    return std::nullopt;
}

std::vector<Reading> apply_rules(std::string_view text, std::span<const ReadingRule> rules,
                                 const ReadingContext& context) {
    std::vector<Reading> readings;
    // The readings come in rule order and, within one rule, in match order; they are sorted only
    // in `finish_readings`.
    for (const auto& rule : rules) {
        if (!holds_cue(text, rule.cue)) continue;
        for_each_match(text, rule.pattern->get(),
                       [&](const platform::RegexCaptures& match, std::size_t begin, std::size_t end) {
                           rule.read(match, begin, end, context, readings);
                       });
    }
    return readings;
}

std::vector<TimeEntity> finish_readings(std::string_view text, std::string_view searched,
                                        std::vector<Reading> readings,
                                        const ReadingContext& context,
                                        const LanguageRules& language) {
    std::set<ReadingKey> known;
    for (const auto& r : readings) known.insert(key_of(r));
    // Each pass joins what the previous pass made with one more neighbour.
    for (std::size_t first_new = 0; first_new < readings.size();) {
        std::multimap<std::size_t, std::size_t> by_begin;
        for (std::size_t i = 0; i < readings.size(); ++i) by_begin.emplace(readings[i].begin, i);
        // The index is built before the pass, so readings added during a pass join only in the
        // next one.
        const std::size_t pass_end = readings.size();
        for (std::size_t i = 0; i < pass_end; ++i) {
            for (auto it = by_begin.lower_bound(readings[i].end);
                 it != by_begin.end() && it->first <= readings[i].end + kMaxSeparatorBytes; ++it) {
                const std::size_t j = it->second;
                if (i < first_new && j < first_new) continue;
                const Reading& a = readings[i];
                const Reading& b = readings[j];
                // The separator is taken from `searched`, between the two spans.
                if (!joinable(a, b) || !language.is_separator(searched.substr(a.end, b.begin - a.end)))
                    continue;
                Reading next = joined(a, b, context.today());
                if (known.insert(key_of(next)).second) readings.push_back(std::move(next));
            }
        }
        first_new = pass_end;
    }
    // The stable sort keeps rule order among readings with equal spans.
    std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
        return std::tie(a.begin, a.end) < std::tie(b.begin, b.end);
    });
    std::vector<TimeEntity> entities;
    entities.reserve(readings.size());
    for (const auto& r : readings) {
        if (!stands_alone(r)) continue;
        // The offsets index `text` as well as `searched`, so the two must have the same byte
        // layout.
        entities.push_back({std::string(text.substr(r.begin, r.end - r.begin)),
                            value_of(r, context), r.begin, r.day.has_value(), r.clock || r.part});
    }
    return entities;
}

bool reads_whole_expression(std::string_view searched, std::size_t begin, std::size_t end,
                            const LanguageRules& language) {
    bool date_outside = false;
    // The loop keeps scanning after a hit, but any date word reaching outside the span rejects the
    // reading.
    for_each_match(searched, language.date_words->get(),
                   [&](const platform::RegexCaptures&, std::size_t first, std::size_t last) {
                       date_outside = date_outside || first < begin || last > end;
                   });
    if (date_outside) return false;
    const std::size_t left = previous_word(searched, begin, language.joining_words);
    const std::size_t right = next_word(searched, end, language.joining_words);
    // The reading is whole only if no outside time word touches the span from the end of the word
    // before it to the start of the word after it.
    return !touches(searched, language.time_words->get(), begin, end, left, right);
}

}  // namespace temporal
