// English expressions read whole, one table per kind of expression (reference Friday
// 2025-03-07 14:30 UTC unless a row says otherwise).
#include "temporal/tests/expression_table.h"

namespace temporal {
namespace {

using testing::expect_each;
using testing::kUnmatched;

// The reference is 14:30 on a Friday. A time that is already past today, or one given without AM
// or PM, takes its next occurrence. So 10:02:20 reads as 22:02 today, 10:02:20 AM as 10:02 the
// next day, and quarter to 1 as 00:45 the next day.
TEST(EnglishPatterns, ClockForms) {
    // The third column gives the words read when a lead word is left out: at four pm reads only
    // four pm. Here 10 to 5pm and 5 to 10 read as nothing, while 10 minutes to 5pm gives 16:50 and
    // 5 to midnight gives 23:55.
    expect_each({
        {"10:02:20 AM", "2025-03-08 10:02 Time Relative"},
        {"10:02:20", "2025-03-07 22:02 Time Relative"},
        {"a quarter past 5pm", "2025-03-07 17:15 Time Relative"},
        {"quarter past 3", "2025-03-07 15:15 Time Relative"},
        {"half past 3", "2025-03-07 15:30 Time Relative"},
        {"quarter to 5", "2025-03-07 16:45 Time Relative"},
        {"quarter to 1", "2025-03-08 00:45 Time Relative"},
        {"25 past 4pm", "2025-03-07 16:25 Time Relative"},
        {"10 past 6", "2025-03-07 18:10 Time Relative"},
        {"twenty-five past 4pm", "2025-03-07 16:25 Time Relative"},
        {"5 minutes past 10", "2025-03-07 22:05 Time Relative"},
        {"ten to noon", "2025-03-08 11:50 Time Relative"},
        {"ten to midnight", "2025-03-07 23:50 Time Relative"},
        {"20 minutes to 3pm tomorrow", "2025-03-08 14:40 Time Relative"},
        {"4p", "2025-03-07 16:00 Time Relative"},
        {"9:40a", "2025-03-08 09:40 Time Relative"},
        {"17h", "2025-03-07 17:00 Time Relative"},
        {"17h45", "2025-03-07 17:45 Time Relative"},
        {"at four pm", "2025-03-07 16:00 Time Relative", "four pm"},
        {"7 in the AM", "2025-03-08 07:00 Time Relative"},
        {"7 in the pm", "2025-03-07 19:00 Time Relative"},
        {"5ish pm", "2025-03-07 17:00 Time Relative"},
        {"7 tonight", "2025-03-07 19:00 Time Relative"},
        {"tonight at 7", "2025-03-07 19:00 Time Relative"},
        {"8 tomorrow morning", "2025-03-08 08:00 Time Relative"},
        {"4 in the morning", "2025-03-08 04:00 Time Relative"},
        {"6 in the evening", "2025-03-07 18:00 Time Relative"},
        {"seven tonight", "2025-03-07 19:00 Time Relative"},
        {"10 at night", "2025-03-07 22:00 Time Relative"},
        // A count before "to" that could open a range, and an hour that the part of the day
        // does not hold, are not clock times.
        {"from a quarter past 5pm", "2025-03-07 17:15 Time Relative", "a quarter past 5pm"},
        {"ten to five", "2025-03-07 16:50 Time Relative"},
        {"twenty to six", "2025-03-07 17:40 Time Relative"},
        {"from ten to five", kUnmatched},
        {"between ten to five", kUnmatched},
        {"from 5 to 10", kUnmatched},
        {"5 to 10", kUnmatched},
        {"from 3 to 5pm", kUnmatched},
        {"10 to 5pm", kUnmatched},
        {"10 minutes to 5pm", "2025-03-07 16:50 Time Relative"},
        {"5 to midnight", "2025-03-07 23:55 Time Relative"},
        {"table for 4 tonight", kUnmatched},
        {"7 tomorrow", kUnmatched},
        {"half to 5", kUnmatched},
    });
}

// Slashed numeric dates put the month first, so 4/5/16 is April 5. Dotted ones put the day first,
// as in 31.12.2016. A two-digit year such as 16 or 99 reads as 2016 or 1999.
TEST(EnglishPatterns, Dates) {
    // A day the month lacks, as in 2/30/16 or 31.02.2016, reads as nothing. So does an ordinal
    // with no month or weekday, such as the fifth or 21st. Friday 21st takes 2025-03-21, which is
    // a Friday.
    expect_each({
        {"at 6:45 PM on Thu, Oct 9", "2025-10-09 18:45 Time Relative", "6:45 PM on Thu, Oct 9"},
        {"Thu, Oct 9 at 6:45 PM", "2025-10-09 18:45 Time Relative"},
        {"4/5/16", "2016-04-05 Date Relative"},
        {"12/25/2016", "2016-12-25 Date Relative"},
        {"2016-08-12", "2016-08-12 Date Relative"},
        {"2016/08/12", "2016-08-12 Date Relative"},
        {"31.12.2016", "2016-12-31 Date Relative"},
        {"12/Jan/1999", "1999-01-12 Date Relative"},
        {"12-Jan-99", "1999-01-12 Date Relative"},
        {"3june 2016", "2016-06-03 Date Relative"},
        {"the fifth of May", "2025-05-05 Date Relative"},
        {"May fifth", "2025-05-05 Date Relative"},
        {"the twenty-first of June", "2025-06-21 Date Relative"},
        {"Friday 21st", "2025-03-21 Date Relative"},
        {"Friday the 21st", "2025-03-21 Date Relative"},
        {"2/30/16", kUnmatched},
        {"1/2 of the team", kUnmatched},
        {"31.02.2016", kUnmatched},
        {"the fifth", kUnmatched},
        {"21st", kUnmatched},
    });
}

// A weekday stated with a date chooses among that date in the last, this and the next
// year (month, for a day number) the nearest that falls on it, or none.
TEST(EnglishPatterns, StatedWeekdayNeverContradictsTheDate) {
    // Feb 11 falls on a Sunday in 2024, a Tuesday in 2025 and a Wednesday in 2026, so Monday finds
    // no year. For Monday the 21st, February 21 and March 21 are Fridays, so the answer is April
    // 21. For Sunday the 31st, February and April have no 31st and March 31 is a Monday, so
    // nothing matches.
    expect_each({
        {"Monday, Feb 11", kUnmatched},
        {"Tuesday, Feb 11", "2025-02-11 Date Relative"},
        {"Wednesday, Feb 11", "2026-02-11 Date Relative"},
        {"Sunday, Feb 11", "2024-02-11 Date Relative"},
        {"Thu, Oct 9", "2025-10-09 Date Relative"},
        {"Fri, Oct 9", "2026-10-09 Date Relative"},
        {"Monday, March 10, 2025", "2025-03-10 Date Relative"},
        {"Tuesday, March 10, 2025", kUnmatched},
        {"Monday 2025-03-10", "2025-03-10 Date Relative"},
        {"Sunday 2025-03-10", kUnmatched},
        {"Monday the 21st", "2025-04-21 Date Relative"},
        {"Sunday the 31st", kUnmatched},
        {"tomorrow, Saturday", "2025-03-08 Date Relative"},
        {"tomorrow, Sunday", kUnmatched},
    });
}

// A bare month names its next start at or after the reference month. So in March is the current
// month, and in February moves to 2026. With next, the current month is skipped (next March is
// 2026), while last February stays in 2025.
TEST(EnglishPatterns, MonthsQuartersAndYears) {
    // In March 2025, last quarter gives 2024-10-01 and fourth quarter stays in 2025. Month 13 in
    // 2016-13 reads as nothing, as do 1234-12 and in 1000 steps.
    expect_each({
        {"in April", "2025-04-01 Date Relative"},
        {"in March", "2025-03-01 Date Current"},
        {"in February", "2026-02-01 Date Relative"},
        {"next June", "2025-06-01 Date Relative"},
        {"next March", "2026-03-01 Date Relative"},
        {"June after next", "2026-06-01 Date Relative"},
        {"last June", "2024-06-01 Date Relative"},
        {"last February", "2025-02-01 Date Relative"},
        {"August 2016", "2016-08-01 Date Relative"},
        {"2016-08", "2016-08-01 Date Relative"},
        {"in 2019", "2019-01-01 Date Relative"},
        {"next qtr", "2025-04-01 Date Relative"},
        {"fourth quarter", "2025-10-01 Date Relative"},
        {"the 2nd quarter", "2025-04-01 Date Relative"},
        {"the 2nd qtr", "2025-04-01 Date Relative"},
        {"first quarter of 2016", "2016-01-01 Date Relative"},
        {"last quarter", "2024-10-01 Date Relative"},
        {"2016-13", kUnmatched},
        {"1234-12", kUnmatched},
        {"in 1000 steps", kUnmatched},
    });
}

// Counted weekdays leave out the reference Friday itself. So 3 fridays back steps through 02-28
// and 02-21 to 02-14, and 2 mondays from now passes 03-10 to reach 03-17.
TEST(EnglishPatterns, Shifts) {
    // Here in 3.5 hours moves 14:30 to 18:00, a few minutes gives 3 minutes and a couple gives 2.
    // By contrast, for 2h30 and in 1.5 days read as nothing.
    expect_each({
        {"2 mondays from now", "2025-03-17 Date Relative"},
        {"2 mondays ago", "2025-02-24 Date Relative"},
        {"3 fridays back", "2025-02-14 Date Relative"},
        {"one friday from now", "2025-03-14 Date Relative"},
        {"tuesday after next", "2025-03-18 Date Relative"},
        {"friday after next", "2025-03-21 Date Relative"},
        {"thursday of next week", "2025-03-13 Date Relative"},
        {"monday of this week", "2025-03-03 Date Relative"},
        {"wednesday last week", "2025-02-26 Date Relative"},
        {"two weeks hence", "2025-03-21 Date Relative"},
        {"in a few minutes", "2025-03-07 14:33 Time Relative"},
        {"in a couple of minutes", "2025-03-07 14:32 Time Relative"},
        {"in 3.5 hours", "2025-03-07 18:00 Time Relative"},
        {"in 2h", "2025-03-07 16:30 Time Relative"},
        {"in 5 mins", "2025-03-07 14:35 Time Relative"},
        {"in a fortnight", "2025-03-21 Date Relative"},
        {"in three-quarters of an hour", "2025-03-07 15:15 Time Relative"},
        {"in a quarter of an hour", "2025-03-07 14:45 Time Relative"},
        {"in 1/2 h", "2025-03-07 15:00 Time Relative"},
        {"in an hour and a half", "2025-03-07 16:00 Time Relative"},
        {"in 1 hour 30 minutes", "2025-03-07 16:00 Time Relative"},
        {"in 2h15m", "2025-03-07 16:45 Time Relative"},
        {"in 2h 15m", "2025-03-07 16:45 Time Relative"},
        {"in 2h30", "2025-03-07 17:00 Time Relative"},
        {"for 2h30", kUnmatched},
        {"in 1.5 days", kUnmatched},
        {"the 15th of next month", "2025-04-15 Date Relative"},
        {"the 15 of next month", "2025-04-15 Date Relative"},
        {"the first of next month", "2025-04-01 Date Relative"},
    });
}

// Every week row fits weeks that run Monday to Sunday and count in the month that holds their
// Thursday. October 2013 began on a Tuesday, so its first week starts 2013-09-30. February 2025
// has four such weeks, from 02-03 to 02-24, so a fifth is unmatched.
TEST(EnglishPatterns, WeeksAndNow) {
    // A bare abbreviated weekday reads forward from the reference, so tue gives 03-11. Sat in
    // running prose reads as nothing, while Sat, Mar 8 is a date. The right now row gives the
    // reference minute itself, marked Current.
    expect_each({
        {"coming week", "2025-03-10 Date Relative"},
        {"the following week", "2025-03-10 Date Relative", "following week"},
        {"previous week", "2025-02-24 Date Relative"},
        {"current week", "2025-03-03 Date Current"},
        {"second week of April", "2025-04-07 Date Relative"},
        {"the first week of June", "2025-06-02 Date Relative"},
        {"first week of October 2013", "2013-09-30 Date Relative"},
        {"last week of March", "2025-03-24 Date Relative"},
        {"last week of April", "2025-04-21 Date Relative"},
        {"fifth week of February", kUnmatched},
        {"fifth week of May", "2025-05-26 Date Relative"},
        {"tue", "2025-03-11 Date Relative"},
        {"wed.", "2025-03-12 Date Relative"},
        {"next thu", "2025-03-13 Date Relative"},
        {"Sat, Mar 8", "2025-03-08 Date Relative"},
        {"right now", "2025-03-07 14:30 Time Current"},
        {"What time is it now", "2025-03-07 14:30 Time Current"},
        {"tmrw at 10am", "2025-03-08 10:00 Time Relative"},
        {"sun. march 9", "2025-03-09 Date Relative"},
        {"I sat down", kUnmatched},
        {"I sat, then left", kUnmatched},
    });
}

// A zone in the text gives the same instant as a wall-clock time of the request's zone
// (by that zone's rules at the instant); one that is unknown or ambiguous answers nothing.
TEST(EnglishPatterns, Zones) {
    // This zone is used as the request zone for one row: 5pm CET is 16:00 UTC, shown at +08:00 as
    // 00:00 the next day.
    constexpr std::string_view kShanghai = "Asia/Shanghai";
    // The reference falls a day before New York moves to -04:00. So 9am UTC on 03-09 lands after
    // the switch and reads as 05:00, not 04:00.
    constexpr std::string_view kBeforeSpringForward = "2025-03-08T10:00:00";  // EST, -05:00
    // With a UTC request, the stated zone alone fixes the instant: 9am PST is 17:00 and 5pm CEST
    // is 15:00. 5pm UTC+8 is 09:00, which is before 14:30, so it moves to the next day, as does
    // 14:00 GMT.
    expect_each({
        {"5pm CET", "2025-03-07 16:00 Time Relative"},
        {"5pm CEST", "2025-03-07 15:00 Time Relative"},
        {"9am PST", "2025-03-07 17:00 Time Relative"},
        {"5pm UTC+8", "2025-03-08 09:00 Time Relative"},
        {"5pm +08:00", "2025-03-08 09:00 Time Relative"},
        {"14:00 GMT", "2025-03-08 14:00 Time Relative"},
        {"tomorrow 3pm EDT", "2025-03-08 19:00 Time Relative"},
        {"5pm CET", "2025-03-08 00:00 Time Relative", {}, testing::kFriday, kShanghai},
        {"tomorrow at 9am UTC", "2025-03-09 05:00 Time Relative", "tomorrow at 9am UTC",
         kBeforeSpringForward, "America/New_York"},
        {"5pm UTC", "2025-03-07 17:00 Time Relative", {}, "2025-03-07T14:30:00", "Etc/UTC"},
        {"3pm IST", kUnmatched},
        {"5pm CST", kUnmatched},
        {"noon ET", kUnmatched},
        {"5pm UTC+15", kUnmatched},
        {"CET", kUnmatched},
        {"5pm WIB", kUnmatched},
    });
}

}  // namespace
}  // namespace temporal
