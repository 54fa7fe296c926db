/*
 * Formats system-clock times and file timestamps as RFC 3339 UTC texts and reads the clock as Unix
 * epoch counts. Both formatters share format_date_time, which splits a whole second into a civil
 * date and a time of day. The millisecond form appends three fixed digits and Z, while the
 * file-time form appends short_fraction's variable fraction and +00:00. file_modification_time
 * returns a timespec of the kind format_rfc3339_file_time takes.
 */
#include "platform/time_format.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace platform {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// "YYYY-MM-DDTHH:MM:SS" of a UTC second.
std::string format_date_time(sys_seconds time) {
    // floor, not truncation, so a time before the epoch lands on the previous day and time - day
    // stays within one day.
    const auto day = floor<days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// ".mmm", ".uuuuuu" or ".nnnnnnnnn", whichever is shortest without losing a
// non-zero digit; empty for zero.
std::string short_fraction(long nanoseconds) {
    if (nanoseconds == 0) return "";
    // 500000000 ns gives ".500", and 123456000 ns gives ".123456".
    if (nanoseconds % 1'000'000 == 0) return fmt::format(".{:03}", nanoseconds / 1'000'000);
    if (nanoseconds % 1'000 == 0) return fmt::format(".{:06}", nanoseconds / 1'000);
    return fmt::format(".{:09}", nanoseconds);
}

}  // namespace

std::string format_rfc3339_millis(std::chrono::system_clock::time_point time) {
    // Flooring before splitting keeps the fraction within 0 to 999 even before the epoch: 1.2345 s
    // gives millis 1234, whole 1 s and ".234".
    const auto millis = floor<std::chrono::milliseconds>(time);
    const auto whole = floor<seconds>(millis);
    return fmt::format("{}.{:03}Z", format_date_time(whole), (millis - whole).count());
}

std::string now_rfc3339_millis() { return format_rfc3339_millis(std::chrono::system_clock::now()); }

std::string format_rfc3339_file_time(const std::timespec& time) {
    return format_date_time(sys_seconds{seconds{time.tv_sec}}) + short_fraction(time.tv_nsec) +
           "+00:00";
}

std::expected<std::timespec, int> file_modification_time(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::unexpected(errno);
    return status.st_mtim;
}

std::int64_t now_unix_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : millis;  // the system clock's range fits in 64 bits
}

std::uint64_t now_unix_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<seconds>(since_epoch).count();
    // Clamping before the cast keeps a negative count from wrapping to a huge unsigned value.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace platform
