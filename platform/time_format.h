// Wall-clock times as the program writes them: RFC 3339 texts and Unix counts.
//
// All functions read the system clock (never a monotonic one) and are safe to call
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// `time` in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ": always three fraction digits,
// truncated (not rounded) to the millisecond.
std::string format_rfc3339_millis(std::chrono::system_clock::time_point time);
std::string now_rfc3339_millis();

// A file time (seconds and nanoseconds since the Unix epoch) in UTC as
// "YYYY-MM-DDTHH:MM:SS[.f]+00:00", where the fraction has 3, 6 or 9 digits, the
// fewest that show every non-zero sub-second digit, and is left out when the time
// falls on a whole second: "2026-12-14T08:24:32.500+00:00".
std::string format_rfc3339_file_time(const std::timespec& time);

// The modification time of the file at `path` (symbolic links followed) to the
// nanosecond, or the errno of the failed stat.
[[nodiscard]] std::expected<std::timespec, int> file_modification_time(
    const std::filesystem::path& path);

// Whole milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_unix_millis();

// Whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_unix_seconds();

}  // namespace platform
