// The reference of a resolution: a wall-clock time in an IANA zone, fixed to the zone's
// UTC offset at that moment.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "temporal/wall_clock.h"

namespace date {
class time_zone;
}

namespace temporal {

struct ReferenceTime {
    date::sys_seconds instant;
    std::chrono::seconds offset{0};
    // The zone the host named; none for a bare offset.
    const date::time_zone* zone = nullptr;

    WallClock wall_clock() const { return WallClock{instant.time_since_epoch() + offset}; }
    // Another instant as the reference's zone shows it (at the reference's offset without a
    // zone).
    WallClock wall_clock_of(date::sys_seconds other) const;
};

// Reads `reference_time` ("%Y-%m-%dT%H:%M:%S", the whole text) as a wall-clock time in
// the zone named `timezone`. Fails with "invalid timezone {}: {}", "invalid datetime {}:
// {}" or, when the zone skips or repeats that local time, "ambiguous local datetime {} for
// timezone {}". The zone database is loaded on first use.
[[nodiscard]] std::expected<ReferenceTime, std::string> fixed_offset_datetime(
    std::string_view timezone, std::string_view reference_time);

// Reads "%Y-%m-%dT%H:%M:%S" strictly; the error is the parser's text ("premature end of
// input", "trailing input", "input contains invalid characters", "input is out of range").
[[nodiscard]] std::expected<WallClock, std::string> parse_wall_clock(std::string_view text);

}  // namespace temporal
