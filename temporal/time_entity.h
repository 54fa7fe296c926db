// What the expression parser finds in a text: time entities with their bodies, grains and
// wall-clock values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "temporal/wall_clock.h"

namespace temporal {

enum class Grain { NoGrain, Second, Minute, Hour, Day, Week, Month, Quarter, Year };

struct TimeInstant {
    Grain grain = Grain::NoGrain;
    WallClock time;
    // Set when the text named a zone: `time` is then the wall-clock time at this UTC
    // offset, not at the reference's.
    std::optional<std::chrono::seconds> offset = std::nullopt;
};

// An interval with neither bound is what an expression outside the representable dates
// gives: it is found, but it resolves to nothing.
struct TimeInterval {
    std::optional<TimeInstant> start;
    std::optional<TimeInstant> end;
};

struct TimeEntity {
    std::string body;  // an exact substring of the parsed text
    std::variant<TimeInstant, TimeInterval> value;
    std::size_t begin = 0;  // where the body starts in the parsed text
    // The pieces the body names: a day; a time of day or a part of the day.
    bool names_day = false;
    bool names_time = false;
};

enum class ParserLocale { English, ChineseSimplified, ChineseTraditional };

// Every reading of `text` (overlapping ones too), ordered by where they begin and then
// where they end. Relative expressions are read against `reference`, a wall-clock time at
// the UTC offset `reference_offset`.
std::vector<TimeEntity> parse_time_entities(std::string_view text, ParserLocale locale,
                                            WallClock reference,
                                            std::chrono::seconds reference_offset);

// Whether `entity`, one of `entities` found in `text`, reads a whole expression. It does
// not when a word next to its body (directly, through joining words such as "on", "the" or
// 的, or overlapping it) carries time meaning that the reading left unread, when the text
// names another date, or when another entity elsewhere names the piece it lacks (a day for
// a time of day, a time of day for a day): the body is then a fragment whose value would
// change the expression's meaning.
bool is_whole_expression(std::string_view text, const std::vector<TimeEntity>& entities,
                         const TimeEntity& entity, ParserLocale locale);

}  // namespace temporal
