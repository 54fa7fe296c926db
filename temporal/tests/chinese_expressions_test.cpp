// Chinese expressions as people write them, in both scripts and in Cantonese, each read
// whole against Friday 2025-03-07 14:30 (UTC): the date, the time when one is fixed (to
// the second when the grain is Second) and the grain of the reading.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "temporal/resolve.h"

namespace temporal {
namespace {

// The reference is Friday 2025-03-07 14:30:00 in UTC, so the offset is zero and wall clock equals
// UTC. Every expected row is derived from it; for example, "明天" gives 2025-03-08.
constexpr std::string_view kFriday = "2025-03-07T14:30:00";
// The summary text for unmatched answers, also used as the expected value of rows that must not
// match.
constexpr std::string_view kUnmatched = "unmatched";

// An empty expression means the row expects the whole text to be read.
struct Row {
    std::string_view text;
    // "date [time] grain", or "unmatched".
    std::string_view expected;
    // The words read, when not the whole text.
    std::string_view expression = {};
};

// name labels the group in failure traces.
struct Pattern {
    std::string_view name;
    std::vector<Row> rows;
};

std::string_view grain_name(Grain grain) {
    // Names are looked up by the enumerator's underlying value, so this order must follow the
    // order of Grain's declaration.
    static constexpr std::array<std::string_view, 9> kNames = {
        "NoGrain", "Second", "Minute", "Hour", "Day", "Week", "Month", "Quarter", "Year"};
    return kNames[static_cast<std::size_t>(grain)];
}

ParserLocale locale_of(TemporalLanguage language) {
    // Every language except ZhHant uses the Simplified rules here. Only matched answers reach this
    // function, and the matched rows here are Chinese.
    return language == TemporalLanguage::ZhHant ? ParserLocale::ChineseTraditional
                                                : ParserLocale::ChineseSimplified;
}

// The reading behind an answer: the last entity whose body is the words read.
std::optional<TimeInstant> reading_of(const TemporalResolution& r, const ReferenceTime& reference) {
    std::optional<TimeInstant> found;
    // The same wall clock and offset as resolve_temporal are used, so the re-parse yields the
    // readings it saw. This recovers the grain and the seconds, which the resolution does not
    // carry.
    for (const auto& entity : parse_time_entities(r.normalized_query_text, locale_of(r.language),
                                                  reference.wall_clock(), reference.offset)) {
        // An unset matched_expression equals no body. Unmatched answers never reach this loop,
        // because summary returns first.
        if (entity.body != r.matched_expression) continue;
        if (const auto* instant = std::get_if<TimeInstant>(&entity.value)) {
            found = *instant;
        } else {
            const auto& interval = std::get<TimeInterval>(entity.value);
            // The same start-then-end choice as the resolver makes for intervals.
            found = interval.start ? interval.start : interval.end;
        }
    }
    return found;
}

// Builds "date [time][:seconds] grain". For "十点零八分三十秒", target_time "22:08" gains ":30" from the
// reading, giving "2025-03-07 22:08:30 Second".
std::string summary(const TemporalResolution& r, const ReferenceTime& reference) {
    if (!r.matched) return std::string(kUnmatched);
    const auto reading = reading_of(r, reference);
    // A matched expression that no re-parsed entity reproduces shows up in the summary, so the row
    // fails with a readable value.
    if (!reading) return "no reading of " + r.matched_expression.value_or("?");
    std::string text = r.target_date.value_or("?");
    if (r.target_time) text += " " + *r.target_time;
    // Only Second readings append seconds, because target_time alone stops at minutes.
    if (reading->grain == Grain::Second) text += date::format(":%S", reading->time);
    return text + " " + std::string(grain_name(reading->grain));
}

void expect_rows(const std::vector<Pattern>& patterns) {
    // The reference is built once per call. ASSERT ends the test if the zone or the text cannot be
    // read, since no row could be checked.
    const auto reference = fixed_offset_datetime("UTC", kFriday);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    for (const auto& [name, rows] : patterns) {
        for (const auto& row : rows) {
            // Every failure message names the group and the row's text.
            SCOPED_TRACE(std::string(name) + ": " + std::string(row.text));
            const auto result =
                resolve_temporal(row.text, *reference, "UTC", TemporalLanguage::Unknown);
            EXPECT_EQ(summary(result, *reference), row.expected);
            // The expression is checked only when both sides expect a match. An empty row
            // expression stands for the whole text.
            if (result.matched && row.expected != kUnmatched) {
                EXPECT_EQ(result.matched_expression,
                          row.expression.empty() ? row.text : row.expression);
            }
        }
    }
}

TEST(ChineseExpressions, ReadNumbersWhole) {
    // Times without a day fall on the next occurrence the rows expect. 下午四点零五 (16:05) is still
    // ahead of 14:30, so it stays on the 7th. 上午十点零八分 (10:08) has passed, so it moves to the 8th.
    // 下午两点五十九分 stays today while 下午兩點零五分 moves on. 差五分三点 is five minutes before 15:00, giving
    // 14:55. 下下个月卅一号 skips April, which has no 31st, only through the doubled 下, while 下個月卅一號
    // stays unmatched.
    expect_rows({
        {"minutes after the hour",
         {{"下午四点零五", "2025-03-07 16:05 Minute"},
          {"上午十点零八分", "2025-03-08 10:08 Minute"},
          {"上午十點零八分", "2025-03-08 10:08 Minute"},
          {"十二点零五", "2025-03-08 12:05 Minute"},
          {"3点零5", "2025-03-07 15:05 Minute"},
          {"3点05", "2025-03-07 15:05 Minute"},
          {"晚上八点二十五", "2025-03-07 20:25 Minute"},
          {"晚上八點廿五分", "2025-03-07 20:25 Minute"},
          {"下午两点五十九分", "2025-03-07 14:59 Minute"},
          {"下午兩點零五分", "2025-03-08 14:05 Minute"},
          {"三点过五分", "2025-03-07 15:05 Minute"},
          {"三點過五分", "2025-03-07 15:05 Minute"},
          {"三点十五", "2025-03-07 15:15 Minute"},
          {"三点5分", "2025-03-07 15:05 Minute"}}},
        {"numbers beside a weekday or a range",
         {{"周一三点", "2025-03-10 03:00 Hour"},
          {"星期三三点半", "2025-03-12 03:30 Minute"},
          {"星期一3月10日", "2025-03-10 Day"},
          {"三四天后", kUnmatched},
          {"三五分钟后", kUnmatched}}},
        // One character after the hour is fives of minutes to some and minutes to others.
        {"minutes written as one character",
         {{"三点三", kUnmatched}, {"3点5", kUnmatched}, {"十點十", kUnmatched}}},
        {"minutes to the hour",
         {{"差五分三点", "2025-03-07 14:55 Minute"},
          {"三点差五分", "2025-03-07 14:55 Minute"},
          {"下午差一刻五点", "2025-03-07 16:45 Minute"},
          {"差一刻五點", "2025-03-07 16:45 Minute"},
          {"明天差十分八点", "2025-03-08 07:50 Minute"},
          {"差五分零点", "2025-03-07 23:55 Minute"}}},
        {"days of the month",
         {{"下个月15号", "2025-04-15 Day"},
          {"下個月廿號", "2025-04-20 Day"},
          {"下个月二十号", "2025-04-20 Day"},
          {"本月廿五号", "2025-03-25 Day"},
          {"卅一号", "2025-03-31 Day"},
          {"下下个月卅一号", "2025-05-31 Day"},
          {"下個月卅一號", kUnmatched},
          {"五月卅一日", "2025-05-31 Day"}}},
    });
}

TEST(ChineseExpressions, ReadClockTimesWithTheirDayAndPartOfDay) {
    // 凌晨十二点 alone lands on midnight of the 8th, but 今天凌晨十二點 keeps the 7th even though it has
    // passed. The zone rows convert to UTC: 15:00 at +08:00 is 07:00, and 聽日朝早九點 at +08:00 is
    // 01:00. Relative rows count from 14:30: 十秒前 is 14:29:50, 三刻鐘後 (45 minutes) is 15:15, and 两刻钟前
    // is 14:00.
    expect_rows({
        {"hour with a part of the day",
         {{"明早8点", "2025-03-08 08:00 Hour"},
          {"明早八点半", "2025-03-08 08:30 Minute"},
          {"今晚七点", "2025-03-07 19:00 Hour"},
          {"今晚7點", "2025-03-07 19:00 Hour"},
          {"明晚十点", "2025-03-08 22:00 Hour"},
          {"凌晨十二点", "2025-03-08 00:00 Hour"},
          {"明天凌晨12点半", "2025-03-08 00:30 Minute"},
          {"今天凌晨十二點", "2025-03-07 00:00 Hour"},
          {"明天下午三点提醒我开会", "2025-03-08 15:00 Hour", "明天下午三点"}}},
        {"colon times",
         {{"下午4:40", "2025-03-07 16:40 Minute"},
          {"下午4：40", "2025-03-07 16:40 Minute"},
          {"晚上10:15", "2025-03-07 22:15 Minute"},
          {"明天16:40", "2025-03-08 16:40 Minute"},
          {"明天04:40", "2025-03-08 04:40 Minute"},
          {"明天4:40", "2025-03-08 04:40 Minute"},
          {"下週二上午9:30", "2025-03-11 09:30 Minute"}}},
        {"seconds",
         {{"十点零八分三十秒", "2025-03-07 22:08:30 Second"},
          {"三点零五分零秒", "2025-03-07 15:05:00 Second"},
          {"明天上午10点02分20秒", "2025-03-08 10:02:20 Second"},
          {"明天上午十點零二分二十秒", "2025-03-08 10:02:20 Second"},
          {"下午4:40:30", "2025-03-07 16:40:30 Second"},
          {"明天10:02:20", "2025-03-08 10:02:20 Second"},
          {"上午10点20秒", kUnmatched}}},
        {"zones",
         {{"北京时间明天下午3点", "2025-03-08 07:00 Hour"},
          {"明天下午3点北京时间", "2025-03-08 07:00 Hour"},
          {"北京時間聽日朝早九點", "2025-03-08 01:00 Hour"},
          {"UTC+8 明天下午3点", "2025-03-08 07:00 Hour"}}},
        {"seconds from now",
         {{"30秒后", "2025-03-07 14:30:30 Second"},
          {"30秒鐘後", "2025-03-07 14:30:30 Second"},
          {"十秒前", "2025-03-07 14:29:50 Second"}}},
        {"quarters of an hour from now",
         {{"一刻钟后", "2025-03-07 14:45 Minute"},
          {"三刻鐘後", "2025-03-07 15:15 Minute"},
          {"两刻钟前", "2025-03-07 14:00 Minute"}}},
    });
}

TEST(ChineseExpressions, ReadYearsAndMonths) {
    // A month alone takes the next occurrence: 一月 is 2026-01-01 because January 2025 has passed,
    // while 三月 is the current month 2025-03-01. 2016-02-30 is unmatched because February has no
    // 30th. The three 的 rows read only the date part in front.
    expect_rows({
        {"years",
         {{"2016年", "2016-01-01 Year"},
          {"二零一六年", "2016-01-01 Year"},
          {"二〇一六年", "2016-01-01 Year"},
          {"明年", "2026-01-01 Year"},
          // After 2016, not 2016 years on.
          {"2016年后", kUnmatched},
          {"二零一六年以後", kUnmatched}}},
        {"dates with a year",
         {{"二零一六年五月四号", "2016-05-04 Day"},
          {"二零一六年五月四號", "2016-05-04 Day"},
          {"2016年5月4日", "2016-05-04 Day"},
          {"二〇一六年十二月卅一日", "2016-12-31 Day"},
          {"2016年5月4日下午3点", "2016-05-04 15:00 Hour"},
          {"2016-08-05开会", "2016-08-05 Day", "2016-08-05"},
          {"2016/8/5下午3点", "2016-08-05 15:00 Hour"},
          {"2016.08.05的会", "2016-08-05 Day", "2016.08.05"},
          {"2016-02-30开会", kUnmatched}}},
        {"months",
         {{"7月", "2025-07-01 Month"},
          {"七月", "2025-07-01 Month"},
          {"7月份", "2025-07-01 Month"},
          {"七月份", "2025-07-01 Month"},
          {"三月", "2025-03-01 Month"},
          {"一月", "2026-01-01 Month"},
          {"十二月", "2025-12-01 Month"},
          {"明年五月", "2026-05-01 Month"},
          {"去年十二月", "2024-12-01 Month"},
          {"2016年8月", "2016-08-01 Month"},
          {"二零一六年八月份", "2016-08-01 Month"},
          {"2016-08的账单", "2016-08-01 Month", "2016-08"},
          {"2016/08的帳單", "2016-08-01 Month", "2016/08"},
          {"十三月", kUnmatched},
          {"两月后", kUnmatched}}},
    });
}

TEST(ChineseExpressions, ReadAWeekdayOnlyWhereItAgreesWithTheDate) {
    // A weekday beside a date picks the nearest year where they agree. 2025-03-11 is a Tuesday, so
    // 3月11日周一 moves to 2024-03-11, a Monday. 2月11日星期三 becomes 2026-02-11, a Wednesday. When an
    // explicit year contradicts the weekday, nothing matches.
    expect_rows({
        {"weekday beside a date",
         {{"3月10日周一", "2025-03-10 Day"},
          {"3月10日星期一", "2025-03-10 Day"},
          {"3月11日，星期二", "2025-03-11 Day"},
          {"2025年3月10日（星期一）下午3点", "2025-03-10 15:00 Hour"},
          // The nearest 11 March that is a Monday.
          {"3月11日周一", "2024-03-11 Day"},
          {"10号周一", "2025-03-10 Day"},
          {"2月11日星期三", "2026-02-11 Day"},
          {"2月11日星期一", kUnmatched},
          {"10号星期五", kUnmatched},
          {"2025年3月11日星期一", kUnmatched},
          {"2025年3月11日（星期一）", kUnmatched}}},
    });
}

TEST(ChineseExpressions, ReadWordsForNowAndCantoneseDaysAndWeeks) {
    // Each 個字 is five minutes: 三點三個字 is 15:15, and 九點九個字 is 09:00 plus 45. 上周的周一 is 2025-02-24,
    // the Monday before the reference week's Monday of 03-03, and 今個禮拜 answers that Monday with
    // Week grain. 呢個星期日 is 03-09, the Sunday ending the same ISO week. Half years count whole
    // months: 一年半后 is 18 months on, 2026-09-07, and 兩個鐘後 is 16:30.
    expect_rows({
        {"now",
         {{"此刻", "2025-03-07 14:30:00 Second"},
          {"目前", "2025-03-07 14:30:00 Second"},
          {"而家", "2025-03-07 14:30:00 Second"},
          {"现在", "2025-03-07 14:30:00 Second"}}},
        {"Cantonese days",
         {{"聽日", "2025-03-08 Day"},
          {"听日", "2025-03-08 Day"},
          {"尋日", "2025-03-06 Day"},
          {"琴日", "2025-03-06 Day"},
          // 前日 and 後日 stand inside 以前日子, 提前日期, 以後日程 too.
          {"後日", kUnmatched},
          {"前日", kUnmatched},
          {"聽日下晝三點", "2025-03-08 15:00 Hour"},
          {"朝早十點", "2025-03-08 10:00 Hour"},
          {"聽日下午三點", "2025-03-08 15:00 Hour"},
          {"聽朝八點", "2025-03-08 08:00 Hour"},
          {"聽晚七點半", "2025-03-08 19:30 Minute"},
          {"尋晚十點", "2025-03-06 22:00 Hour"},
          {"下晝三點三個字", "2025-03-07 15:15 Minute"},
          {"上晝十點", "2025-03-08 10:00 Hour"},
          {"聽日晏晝一點", "2025-03-08 13:00 Hour"},
          {"聽朝九點九個字", "2025-03-08 09:45 Minute"},
          {"依家", "2025-03-07 14:30:00 Second"}}},
        {"weekday of a named week",
         {{"下周的周四", "2025-03-13 Day"},
          {"下週週四", "2025-03-13 Day"},
          {"上周的周一", "2025-02-24 Day"},
          {"这周的周五", "2025-03-07 Day"},
          {"下个星期的星期天下午三点", "2025-03-16 15:00 Hour"}}},
        {"half years",
         {{"半年后", "2025-09-07 Day"},
          {"一年半后", "2026-09-07 Day"},
          {"兩年半前", "2022-09-07 Day"},
          {"半个月后", kUnmatched},
          {"两天半后", kUnmatched}}},
        {"a time of day some days on",
         {{"三天后的上午十点", "2025-03-10 10:00 Hour"},
          {"两天前的下午三点", "2025-03-05 15:00 Hour"},
          {"兩天後晚上八點半", "2025-03-09 20:30 Minute"},
          {"三天后", "2025-03-10 Day"}}},
        {"Cantonese hours from now",
         {{"兩個鐘後", "2025-03-07 16:30 Hour"},
          {"半個鐘之後", "2025-03-07 15:00 Minute"},
          {"三個鐘前", "2025-03-07 11:30 Hour"},
          {"個半鐘後", kUnmatched}}},
        {"Cantonese years",
         {{"出年", "2026-01-01 Year"},
          {"舊年十二月", "2024-12-01 Month"},
          {"出年三月三號", "2026-03-03 Day"}}},
        {"Cantonese weeks and months",
         {{"今個星期五", "2025-03-07 Day"},
          {"今個禮拜六", "2025-03-08 Day"},
          {"今個禮拜", "2025-03-03 Week"},
          {"今個月", "2025-03-01 Month"},
          {"今個月廿號", "2025-03-20 Day"},
          {"呢個星期日", "2025-03-09 Day"},
          {"下個禮拜三", "2025-03-12 Day"}}},
    });
}

// A word next to what the parser reads carries time meaning that it leaves unread: the
// reading alone would answer a date that nobody meant.
TEST(ChineseExpressions, FragmentsAnswerNothing) {
    // In the second group the third field names the words read. 1月15日之前 resolves to 2026-01-15
    // because January 15 of 2025 has passed. 2号楼下午三点 reads only the time, while 一号线地铁 matches
    // nothing.
    expect_rows({
        {"fragments", {{"下午三点三", kUnmatched},       {"明天3点5", kUnmatched},
                       {"下午4:75", kUnmatched},         {"下午25:40", kUnmatched},
                       {"下午三点四十五秒", kUnmatched}, {"明天3pm", kUnmatched},
                       {"25年3月5日", kUnmatched},       {"八月十五", kUnmatched},
                       {"三月三", kUnmatched},           {"农历八月十五日", kUnmatched},
                       {"農曆八月十五日", kUnmatched},   {"下个月底", kUnmatched},
                       {"下個月初", kUnmatched},         {"本月末", kUnmatched},
                       {"下个月中旬", kUnmatched},       {"下个月最后一天", kUnmatched},
                       {"下个月中", kUnmatched},         {"下個月尾", kUnmatched},
                       {"今個月頭", kUnmatched},         {"tomorrow 下午三点", kUnmatched},
                       {"下午三点 pm", kUnmatched},      {"明年初", kUnmatched},
                       {"明年春天", kUnmatched},         {"去年这个时候", kUnmatched},
                       {"今年國慶", kUnmatched},         {"第三季度末", kUnmatched},
                       {"明天半夜", kUnmatched},         {"今晚明早", kUnmatched},
                       {"明天或者后天", kUnmatched},     {"聽日還是後日", kUnmatched},
                       {"周一至周五", kUnmatched},       {"下周一或者下周二", kUnmatched},
                       {"两周后的下午三点", kUnmatched}, {"九点多", kUnmatched},
                       {"晚上八點幾", kUnmatched}}},
        {"words without time meaning around the expression",
         {{"明天一起吃饭", "2025-03-08 Day", "明天"},
          {"明天两个会议", "2025-03-08 Day", "明天"},
          {"明天天气怎么样", "2025-03-08 Day", "明天"},
          {"明天分组讨论", "2025-03-08 Day", "明天"},
          {"下午三点整", "2025-03-07 15:00 Hour", "下午三点"},
          {"请在下周三之前回复", "2025-03-12 Day", "下周三"},
          {"1月15日之前交报告", "2026-01-15 Day", "1月15日"},
          {"聽日開會", "2025-03-08 Day", "聽日"},
          {"一号线地铁", kUnmatched},
          {"2号楼下午三点", "2025-03-07 15:00 Hour", "下午三点"},
          {"明天下午茶", "2025-03-08 Day", "明天"}}},
    });
}

}  // namespace
}  // namespace temporal
