// Expressions as people write them, each read whole against a reference time: the date,
// the time when one is fixed, the kind and scope (which follow from the grain), and the
// words read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "temporal/resolve.h"

namespace temporal {
namespace {

// Friday 2025-03-07 14:30 unless a row says otherwise.
constexpr std::string_view kFriday = "2025-03-07T14:30:00";
// Month arithmetic from January 31 clamps to the month's end: in 1 month gives 2025-02-28, and
// 3個月後 gives 2025-04-30.
constexpr std::string_view kJanuaryEnd = "2025-01-31T09:00:00";
// From a leap day, one year either way lands on February 28. In 4 years reaches 2028-02-29, which
// exists.
constexpr std::string_view kLeapDay = "2024-02-29T10:00:00";
// Named periods from here cross into 2026: next week is 2026-01-05 and tomorrow is 2026-01-01. Q1
// stays 2025-01-01 but turns Relative, since it is no longer the current quarter.
constexpr std::string_view kYearEnd = "2025-12-31T20:00:00";  // a Wednesday
// This week, read from this Sunday, starts on Monday 2024-12-23. Next week, next Monday and 下周 all
// give 2024-12-30.
constexpr std::string_view kWeekYearEnd = "2024-12-29T12:00:00";  // a Sunday; ISO 2025 starts on the 30th
// In New York, in 24 hours from here expects the wall-clock 10:00 on 03-09. Tomorrow at 2:30am
// keeps 02:30 on the night of the switch.
constexpr std::string_view kBeforeGap = "2025-03-08T10:00:00";  // New York springs forward at 02:00 next day
// summary returns this for every unmatched result. Rows use it as the expected summary for text
// that must read as nothing.
constexpr std::string_view kUnmatched = "unmatched";

// Trailing members have defaults, so most rows give only text and expected. A row that names a
// zone must also spell out expression and reference, in order.
struct Case {
    // The whole input passed to resolve_temporal, which may be longer than the words read.
    std::string_view text;
    // "date [time] kind scope", or "unmatched".
    std::string_view expected;
    // The words read, when not the whole text.
    std::string_view expression = {};
    // Read as a wall-clock time in zone by fixed_offset_datetime before the row is resolved.
    std::string_view reference = kFriday;
    // A zone name such as America/New_York. It is used both to build the reference and as the zone
    // given to resolve_temporal.
    std::string_view zone = "UTC";
};

// The record's own words for the kind and scope.
std::string summary(const TemporalResolution& r) {
    // Checked first, so an unmatched result is never serialized and its optional fields are never
    // read.
    if (!r.matched) return std::string(kUnmatched);
    // Kind and scope come from to_json, so the table checks the words the serialized record
    // carries.
    const platform::Json record = to_json(r);
    // A matched result with no date prints ?, so the comparison fails instead of the test
    // stopping.
    std::string text = r.target_date.value_or("?");
    // The time is added only when one is set, which gives the date-only and date-time shapes of
    // expected.
    if (r.target_time) text += " " + *r.target_time;
    // For a 14:00 reading at 14:30 with kind Time and scope Current, this yields 2025-03-07 14:00
    // Time Current.
    return text + " " + record["kind"].get<std::string>() + " " + record["scope"].get<std::string>();
}

// A function-local static: built once on the first call and shared by every later call.
const std::vector<Case>& cases() {
    // Chinese rows read 两 as two, 半 as a half, and a doubled 下 or 上 as two periods: 下下周一 is Monday
    // 03-17 and 上上个月 is 2025-01-01. A day the named month lacks reads as nothing, as with 上个月29号
    // in February 2025. Twelve at night rolls to 00:00 the next day, so 下下个月15号晚上12点半 gives
    // 2025-05-16 00:30.
    static const std::vector<Case> table = {
        // English durations move the date by the duration; months clamp to the month's end.
        {"in 3 weeks", "2025-03-28 Date Relative"},
        {"2 weeks ago", "2025-02-21 Date Relative"},
        {"3 weeks from now", "2025-03-28 Date Relative"},
        {"two weeks later", "2025-03-21 Date Relative"},
        {"a week ago", "2025-02-28 Date Relative"},
        {"in 10 days", "2025-03-17 Date Relative"},
        {"3 days from today", "2025-03-10 Date Relative"},
        {"in 2 months", "2025-05-07 Date Relative"},
        {"6 months ago", "2024-09-07 Date Relative"},
        {"2 years ago", "2023-03-07 Date Relative"},
        {"in 5 years", "2030-03-07 Date Relative"},
        {"in 1 quarter", "2025-06-07 Date Relative"},
        {"in 1 month", "2025-02-28 Date Relative", {}, kJanuaryEnd},
        {"1 year from now", "2025-02-28 Date Relative", {}, kLeapDay},
        {"1 year ago", "2023-02-28 Date Relative", {}, kLeapDay},
        {"in 4 years", "2028-02-29 Date Relative", {}, kLeapDay},
        {"in 1 month", "2024-02-29 Date Relative", {}, "2024-01-31T08:00:00"},
        {"in 1 month", "2025-04-30 Date Relative", {}, "2025-03-31T08:00:00"},
        {"in 11 months", "2026-02-28 Date Relative", {}, "2025-03-31T08:00:00"},
        {"3 months ago", "2025-02-28 Date Relative", {}, "2025-05-31T08:00:00"},
        {"in 1 day", "2026-01-01 Date Relative", {}, kYearEnd},
        {"45 minutes from now", "2025-03-07 15:15 Time Relative"},
        {"in half an hour", "2025-03-07 15:00 Time Relative"},
        {"half an hour ago", "2025-03-07 14:00 Time Relative"},
        {"in 90 minutes", "2025-03-07 16:00 Time Relative"},
        {"in 10 hours", "2025-03-08 00:30 Time Relative"},
        {"in 24 hours", "2025-03-09 10:00 Time Relative", {}, kBeforeGap, "America/New_York"},
        {"2 hours ago", "2025-03-09 01:30 Time Relative", {}, "2025-03-09T03:30:00", "America/New_York"},
        // Periods named as periods keep their grain and start.
        {"next week", "2026-01-05 Date Relative", {}, kYearEnd},
        {"this week", "2025-12-29 Date Current", {}, kYearEnd},
        {"next month", "2026-01-01 Date Relative", {}, kYearEnd},
        {"next year", "2026-01-01 Date Relative", {}, kYearEnd},
        {"tomorrow", "2026-01-01 Date Relative", {}, kYearEnd},
        {"next week", "2024-12-30 Date Relative", {}, kWeekYearEnd},
        {"this week", "2024-12-23 Date Current", {}, kWeekYearEnd},
        {"next Monday", "2024-12-30 Date Relative", {}, kWeekYearEnd},
        // Quarters.
        {"this quarter", "2025-01-01 Date Current"},
        {"next quarter", "2025-04-01 Date Relative"},
        {"last quarter", "2024-10-01 Date Relative"},
        {"next quarter", "2026-01-01 Date Relative", {}, kYearEnd},
        {"Q1", "2025-01-01 Date Current"},
        {"Q3", "2025-07-01 Date Relative"},
        {"q2", "2025-04-01 Date Relative"},
        {"Q4 2024", "2024-10-01 Date Relative"},
        {"2026 Q2", "2026-04-01 Date Relative"},
        {"Q1", "2025-01-01 Date Relative", {}, kYearEnd},
        // The ordinal weekday of a month.
        {"first Monday of April", "2025-04-07 Date Relative"},
        {"last Friday of the month", "2025-03-28 Date Relative"},
        {"the last Friday of the month", "2025-03-28 Date Relative", "last Friday of the month"},
        {"second Tuesday of next month", "2025-04-08 Date Relative"},
        {"third Wednesday of this month", "2025-03-19 Date Relative"},
        {"last Monday of March", "2025-03-31 Date Relative"},
        {"first Monday of February", "2026-02-02 Date Relative"},
        {"2nd Friday of May 2026", "2026-05-08 Date Relative"},
        {"last Sunday of last month", "2025-02-23 Date Relative"},
        {"last Thursday of February", "2024-02-29 Date Relative", {}, "2024-01-10T08:00:00"},
        {"last Friday of the month at 3 in the afternoon", "2025-03-28 15:00 Time Relative"},
        {"Can we move the review from the 31st to the first Monday of April at 10am?", kUnmatched},
        {"fifth Monday of April", kUnmatched},
        {"first Monday", kUnmatched},
        {"first Monday of Smarch", kUnmatched},
        {"the 2nd Monday", kUnmatched},
        // A day of the month.
        {"the 31st", "2025-03-31 Date Relative"},
        {"on the 3rd", "2025-04-03 Date Relative"},
        {"the 7th", "2025-03-07 Date Current"},
        {"the 30th of next month", "2025-04-30 Date Relative"},
        {"the 31st of next month", kUnmatched},
        {"the 31st", "2025-05-31 Date Relative", {}, "2025-04-10T08:00:00"},
        {"the 29th", "2025-03-29 Date Relative", {}, "2025-02-10T08:00:00"},
        {"the 29th", "2024-02-29 Date Relative", {}, "2024-02-10T08:00:00"},
        {"on the 15th at 3pm", "2025-03-15 15:00 Time Relative"},
        {"February 29 2024", "2024-02-29 Date Relative"},
        {"February 29 2025", kUnmatched},
        {"2025-02-29", kUnmatched},
        {"January 1", "2026-01-01 Date Relative", {}, kYearEnd},
        {"tomorrow or in March", kUnmatched},
        // Clock times.
        {"5 o'clock", "2025-03-07 17:00 Time Relative"},
        {"five o'clock", "2025-03-07 17:00 Time Relative"},
        {"at 3", "2025-03-07 15:00 Time Relative"},
        {"at 2", "2025-03-07 14:00 Time Current"},
        {"at 9", "2025-03-07 21:00 Time Relative"},
        {"at 15", "2025-03-07 15:00 Time Relative"},
        {"at 11 o'clock", "2025-03-07 23:00 Time Relative"},
        {"tomorrow at 5", "2025-03-08 05:00 Time Relative"},
        {"today at 3", "2025-03-07 15:00 Time Relative"},
        {"Friday at 3", "2025-03-07 15:00 Time Relative"},
        {"今天9点", "2025-03-07 21:00 Time Relative"},
        {"今天上午9点", "2025-03-07 09:00 Time Relative"},
        {"at 3 in the afternoon", "2025-03-07 15:00 Time Relative"},
        {"tonight at 12", "2025-03-08 00:00 Time Relative"},
        {"tonight at midnight", "2025-03-08 00:00 Time Relative"},
        {"next Tuesday at 10am", "2025-03-11 10:00 Time Relative"},
        {"next Friday at 9", "2025-03-14 09:00 Time Relative"},
        {"Friday 3pm", "2025-03-07 15:00 Time Relative"},
        {"Tomorrow AT 3pm", "2025-03-08 15:00 Time Relative"},
        {"tomorrow at 2:30am", "2025-03-09 02:30 Time Relative", {}, kBeforeGap, "America/New_York"},
        {"tomorrow at 2:30am", "2025-10-26 02:30 Time Relative", {}, "2025-10-25T20:00:00", "Europe/Berlin"},
        // Weekends.
        {"this weekend", "2025-03-08 Date Relative"},
        {"next weekend", "2025-03-15 Date Relative"},
        {"last weekend", "2025-03-01 Date Relative"},
        {"the weekend", "2025-03-08 Date Relative"},
        {"weekend", "2025-03-08 Date Relative", {}, "2025-03-09T10:00:00"},
        // Chinese durations.
        {"2周后", "2025-03-21 Date Relative"},
        {"3周后", "2025-03-28 Date Relative"},
        {"2周前", "2025-02-21 Date Relative"},
        {"两个星期后", "2025-03-21 Date Relative"},
        {"3个礼拜后", "2025-03-28 Date Relative"},
        {"10天后", "2025-03-17 Date Relative"},
        {"10天以后", "2025-03-17 Date Relative"},
        {"两天之后", "2025-03-09 Date Relative"},
        {"5天前", "2025-03-02 Date Relative"},
        {"6个月前", "2024-09-07 Date Relative"},
        {"3年后", "2028-03-07 Date Relative"},
        {"1个月后", "2025-02-28 Date Relative", {}, kJanuaryEnd},
        {"一年后", "2025-02-28 Date Relative", {}, kLeapDay},
        {"20分钟后", "2025-03-07 14:50 Time Relative"},
        {"3小时前", "2025-03-07 11:30 Time Relative"},
        {"半小时后", "2025-03-07 15:00 Time Relative"},
        {"半个小时后", "2025-03-07 15:00 Time Relative"},
        {"半小时前", "2025-03-07 14:00 Time Relative"},
        {"一个半小时后", "2025-03-07 16:00 Time Relative"},
        {"两个半小时后", "2025-03-07 17:00 Time Relative"},
        {"一个半月后", kUnmatched},
        // Doubled Chinese periods.
        {"下下周一", "2025-03-17 Date Relative"},
        {"下下周五", "2025-03-21 Date Relative"},
        {"上上周一", "2025-02-17 Date Relative"},
        {"上上周", "2025-02-17 Date Relative"},
        {"下下周", "2025-03-17 Date Relative"},
        {"下下个月", "2025-05-01 Date Relative"},
        {"上上个月", "2025-01-01 Date Relative"},
        {"大前天", "2025-03-04 Date Relative"},
        {"下周一", "2024-12-30 Date Relative", {}, kWeekYearEnd},
        {"下周", "2024-12-30 Date Relative", {}, kWeekYearEnd},
        // A Chinese day of the month; a day the named month or year lacks reads as nothing.
        {"下个月15号", "2025-04-15 Date Relative"},
        {"下个月的15号", "2025-04-15 Date Relative"},
        {"下月1号", "2025-04-01 Date Relative"},
        {"下下个月3号", "2025-05-03 Date Relative"},
        {"本月31日", "2025-03-31 Date Relative"},
        {"上个月28号", "2025-02-28 Date Relative"},
        {"上个月29号", kUnmatched},
        {"下个月31号", kUnmatched},
        {"15号", "2025-03-15 Date Relative"},
        {"7号", "2025-03-07 Date Current"},
        {"5号", "2025-04-05 Date Relative"},
        {"31号", "2025-03-31 Date Relative"},
        {"下个月15号", "2026-01-15 Date Relative", {}, kYearEnd},
        {"明年2月29日", kUnmatched},
        {"明年2月29日", kUnmatched, {}, kYearEnd},
        {"明年2月29日", "2028-02-29 Date Relative", {}, "2027-06-01T08:00:00"},
        {"今年2月29日", "2024-02-29 Date Relative", {}, "2024-03-01T08:00:00"},
        {"今年2月29日", kUnmatched},
        {"2024年2月29日", "2024-02-29 Date Relative"},
        {"2025年2月29日", kUnmatched},
        {"明年3月1日", "2026-03-01 Date Relative"},
        {"去年12月25日", "2024-12-25 Date Relative"},
        {"15号下午3点", "2025-03-15 15:00 Time Relative"},
        {"下个月15号上午10点", "2025-04-15 10:00 Time Relative"},
        {"下下个月15号晚上12点半", "2025-05-16 00:30 Time Relative"},
        {"第三天", kUnmatched},
        // Chinese clock times; twelve at night is midnight.
        {"晚上12点", "2025-03-08 00:00 Time Relative"},
        {"今晚12点", "2025-03-08 00:00 Time Relative"},
        {"明天晚上12点", "2025-03-09 00:00 Time Relative"},
        {"晚上12点半", "2025-03-08 00:30 Time Relative"},
        {"晚上11点", "2025-03-07 23:00 Time Relative"},
        {"午夜", "2025-03-08 00:00 Time Relative"},
        {"凌晨3点", "2025-03-08 03:00 Time Relative"},
        {"10点钟", "2025-03-07 22:00 Time Relative"},
        {"三点一刻", "2025-03-07 15:15 Time Relative"},
        {"下午三点三刻", "2025-03-07 15:45 Time Relative"},
        {"大后天晚上8点", "2025-03-10 20:00 Time Relative"},
        {"周五下午3点", "2025-03-07 15:00 Time Relative"},
        {"下周二上午10点", "2025-03-11 10:00 Time Relative"},
        {"周日早上9点", "2025-03-09 09:00 Time Relative"},
        {"明天凌晨2点半", "2025-03-09 02:30 Time Relative", {}, kBeforeGap, "America/New_York"},
        // Chinese quarters and weekends.
        {"本季度", "2025-01-01 Date Current"},
        {"下季度", "2025-04-01 Date Relative"},
        {"上季度", "2024-10-01 Date Relative"},
        {"下个季度", "2025-04-01 Date Relative"},
        {"第三季度", "2025-07-01 Date Relative"},
        {"明年第一季度", "2026-01-01 Date Relative"},
        {"今年Q4", "2025-10-01 Date Relative"},
        {"周末", "2025-03-08 Date Relative"},
        {"这周末", "2025-03-08 Date Relative"},
        {"下周末", "2025-03-15 Date Relative"},
        {"上周末", "2025-03-01 Date Relative"},
        // Traditional script.
        {"兩週後", "2025-03-21 Date Relative"},
        {"兩個星期前", "2025-02-21 Date Relative"},
        {"三天後", "2025-03-10 Date Relative"},
        {"3個月後", "2025-04-30 Date Relative", {}, kJanuaryEnd},
        {"一年後", "2025-02-28 Date Relative", {}, kLeapDay},
        {"半小時後", "2025-03-07 15:00 Time Relative"},
        {"一個半小時後", "2025-03-07 16:00 Time Relative"},
        {"下下週一", "2025-03-17 Date Relative"},
        {"上上週", "2025-02-17 Date Relative"},
        {"下下個月", "2025-05-01 Date Relative"},
        {"下個月15號", "2025-04-15 Date Relative"},
        {"這個月15號", "2025-03-15 Date Relative"},
        {"15號", "2025-03-15 Date Relative"},
        {"上個月29號", kUnmatched},
        {"2024年2月29號", "2024-02-29 Date Relative"},
        {"晚上12點", "2025-03-08 00:00 Time Relative"},
        {"今晚12點", "2025-03-08 00:00 Time Relative"},
        {"10點鐘", "2025-03-07 22:00 Time Relative"},
        {"大後天晚上8點", "2025-03-10 20:00 Time Relative"},
        {"下週二上午10點", "2025-03-11 10:00 Time Relative"},
        {"週末", "2025-03-08 Date Relative"},
        {"下週末", "2025-03-15 Date Relative"},
        {"這週末", "2025-03-08 Date Relative"},
        {"下個季度", "2025-04-01 Date Relative"},
    };
    // Returns a reference to the static, so callers iterate it without a copy.
    return table;
}

// An hour without AM or PM takes its next occurrence from the reference. So at 3 gives 15:00 and
// at 9 gives 21:00, as does 今天9点. At 2 falls within the reference hour and gives 14:00, marked
// Current.
TEST(Expressions, ReadWholeAgainstTheirReference) {
    // All rows run inside one test, so only the trace tells which row failed.
    for (const auto& c : cases()) {
        // Names text, reference and zone, since the same text appears with several references.
        SCOPED_TRACE(std::string(c.text) + " at " + std::string(c.reference) + " " + std::string(c.zone));
        // Builds the reference instant from the row's wall-clock string as read in the row's zone.
        const auto reference = fixed_offset_datetime(c.zone, c.reference);
        // ASSERT returns from the whole test, so a reference that fails to parse skips every later
        // row.
        ASSERT_TRUE(reference.has_value()) << reference.error();
        // Unknown leaves the language to be found from the text, so English and Chinese rows share
        // one table.
        const auto result = resolve_temporal(c.text, *reference, c.zone, TemporalLanguage::Unknown);
        EXPECT_EQ(summary(result), c.expected);
        // The words read are compared only when the row expected a match and got one. A match
        // where none was expected already fails on the summary.
        if (result.matched && c.expected != kUnmatched) {
            // An empty expression means the whole text must be read. Otherwise only the stated
            // words count, such as last Friday of the month without its leading the.
            EXPECT_EQ(result.matched_expression, c.expression.empty() ? c.text : c.expression);
        }
    }
}

}  // namespace
}  // namespace temporal
