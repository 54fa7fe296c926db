/*
 * Formats a local date-time as text by flooring it to its day with the date library. The date
 * comes from the year_month_day and the clock time from what remains since midnight. The weekday
 * is an index into a fixed English name table, so it never depends on the process locale.
 */
#include "temporal/wall_clock.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace temporal {
namespace {

// Ordered the way weekday::c_encoding() counts, Sunday 0 to Saturday 6, so that value indexes this
// table directly.
constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

std::string format_date(WallClock time) {
    const date::year_month_day day{date::floor<date::days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::string format_time(WallClock time) {
    const auto since_midnight = time - date::floor<date::days>(time);
    const date::hh_mm_ss<std::chrono::seconds> clock{since_midnight};
    return fmt::format("{:02}:{:02}", clock.hours().count(), clock.minutes().count());
}

std::string format_weekday(WallClock time) {
    const date::weekday weekday{date::floor<date::days>(time)};
    return std::string(kWeekdayNames[weekday.c_encoding()]);
}

bool is_representable(WallClock time) {
    const date::year_month_day day{date::floor<date::days>(time)};
    return day.ok() && day.year() >= date::year{0} && day.year() <= date::year{9999};
}

}  // namespace temporal
