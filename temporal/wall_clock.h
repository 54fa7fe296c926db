// Wall-clock date-times: local times read at one fixed UTC offset, with no zone rules.
#pragma once

#include <date/date.h>

#include <chrono>
#include <string>

namespace temporal {

// A local date and time to the second, as a clock on the wall shows it.
using WallClock = date::local_seconds;

// "%Y-%m-%d", e.g. "2025-03-07".
std::string format_date(WallClock time);
// "%H:%M" on a 24-hour clock, e.g. "14:30".
std::string format_time(WallClock time);
// The full English weekday name, "Monday" to "Sunday" (never the process locale's).
std::string format_weekday(WallClock time);

// Whether a year lies in the range that the formats above write as four digits.
bool is_representable(WallClock time);

}  // namespace temporal
