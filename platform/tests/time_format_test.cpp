/*
 * Tests the time helpers. format_rfc3339_millis prints a system_clock time in UTC with three
 * fraction digits and Z. format_rfc3339_file_time prints a timespec with +00:00 and only as many
 * three-digit fraction groups as it needs. file_modification_time returns a file's modification
 * time or an errno value, and the now_* functions read the current time. The expected strings are
 * fixed instants, including a leap day and the epoch.
 */
#include "platform/time_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "testkit/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono;

TEST(FormatRfc3339Millis, AlwaysThreeDigitsAndZ) {
    const auto base = system_clock::time_point{seconds{1797236672}};
    const std::pair<system_clock::time_point, std::string_view> cases[] = {
        {base + milliseconds{123}, "2026-12-14T08:24:32.123Z"},
        {base, "2026-12-14T08:24:32.000Z"},
        {base + microseconds{999'999}, "2026-12-14T08:24:32.999Z"},  // truncated, not rounded
        {system_clock::time_point{seconds{951782400}} + milliseconds{7},
         "2000-02-29T00:00:00.007Z"},
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(format_rfc3339_millis(time), expected);
}

TEST(FormatRfc3339FileTime, UsesFewestFractionDigitGroups) {
    // Fraction digits come in groups of three: 500 ms prints .500, 123.4 ms needs .123400 and 10
    // ns needs all nine digits, while zero nanoseconds drops the fraction.
    const std::pair<std::timespec, std::string_view> cases[] = {
        {{1797236672, 0}, "2026-12-14T08:24:32+00:00"},
        {{1797236672, 500'000'000}, "2026-12-14T08:24:32.500+00:00"},
        {{1797236672, 120'000'000}, "2026-12-14T08:24:32.120+00:00"},
        {{1797236672, 123'400'000}, "2026-12-14T08:24:32.123400+00:00"},
        {{1797236672, 1'000}, "2026-12-14T08:24:32.000001+00:00"},
        {{1797236672, 123'456'789}, "2026-12-14T08:24:32.123456789+00:00"},
        {{1797236672, 10}, "2026-12-14T08:24:32.000000010+00:00"},
        {{-1, 0}, "1969-12-31T23:59:59+00:00"},
    };
    // A negative tv_sec formats as a time before the epoch rather than failing.
    for (const auto& [time, expected] : cases) EXPECT_EQ(format_rfc3339_file_time(time), expected);
}

TEST(FileModificationTime, ReadsNanosecondsFromTheFile) {
    testkit::TempDir dir;
    const auto file = dir.path() / "t.jsonl";
    std::ofstream(file) << "x";
    // UTIME_OMIT leaves the access time alone. Only the modification time is set, with
    // nanoseconds, so reading it back checks full precision.
    const std::timespec times[2] = {{0, UTIME_OMIT}, {1797236672, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto mtime = file_modification_time(file);
    ASSERT_TRUE(mtime.has_value());
    EXPECT_EQ(format_rfc3339_file_time(*mtime), "2026-12-14T08:24:32.123456789+00:00");
    // On failure the result holds the errno value, here ENOENT for a missing path.
    EXPECT_EQ(file_modification_time(dir.path() / "missing").error(), ENOENT);
}

TEST(UnixClock, AgreesWithTheSystemClock) {
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Each reading must fall between two system_clock samples. The seconds bounds divide those
    // samples by 1000, which truncates them the same way.
    const std::int64_t millis = now_unix_millis();
    const std::uint64_t secs = now_unix_seconds();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
    EXPECT_GE(secs, static_cast<std::uint64_t>(before / 1000));
    EXPECT_LE(secs, static_cast<std::uint64_t>(after / 1000));
    // Only the length is compared because the current time varies; it must match the 24-character
    // fixed form.
    EXPECT_EQ(now_rfc3339_millis().size(), std::string_view("2026-12-14T08:24:32.123Z").size());
}

}  // namespace
}  // namespace platform
