/*
 * Checks temporal resolution end to end. Each table row gives a text, an optional locale hint, a
 * reference time and zone, and the fields its answer should change in an otherwise unmatched
 * record. The main test builds that unmatched record from the reference, overlays the row's
 * changes and compares it with the resolved record written as JSON. The other tests cover text
 * normalisation, Chinese numerals, the nth-weekday calendar rule and how it carries months into
 * years, grain buckets, and which reference datetimes and zones are refused.
 */
#include "temporal/resolve.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "temporal/calendar_compute.h"

namespace temporal {
namespace {

using Json = nlohmann::json;

// Default reference for every row and test that gives none: a Friday afternoon. A day or hour that
// contains it resolves with scope Current ("Friday", "2pm", "this week"), while other targets get
// Relative.
constexpr std::string_view kFriday = "2025-03-07T14:30:00";

// One table case. The reference is a local datetime without an offset, read in `zone`; with the
// default zone UTC, wall-clock and UTC time agree.
struct Row {
    std::string text;
    std::optional<std::string> hint;
    // Fields that differ from the unmatched record of the same text and reference.
    Json changes;
    std::string reference = std::string(kFriday);
    std::string zone = "UTC";
};

// The fields of a matched answer.
Json target(std::string_view kind, std::string_view scope, std::string_view date,
            std::string_view weekday, std::optional<std::string_view> time,
            std::string_view expression) {
    // Fields outside this set keep their unmatched values, so a matched Date answer still reports
    // target_time as null and target_time_is_authoritative as false.
    Json fields = {{"matched", true},
                   {"kind", kind},
                   {"scope", scope},
                   {"target_date", date},
                   {"target_weekday", weekday},
                   {"matched_expression", expression}};
    // Only Time answers carry a time, and they always mark it authoritative.
    if (time) {
        fields["target_time"] = *time;
        fields["target_time_is_authoritative"] = true;
    }
    return fields;
}

// A Date answer: a day with no time of day.
Json day(std::string_view scope, std::string_view date, std::string_view weekday,
         std::string_view expression) {
    return target("Date", scope, date, weekday, std::nullopt, expression);
}

// A Time answer: a day and an HH:MM time.
Json at(std::string_view scope, std::string_view date, std::string_view weekday,
        std::string_view time, std::string_view expression) {
    return target("Time", scope, date, weekday, time, expression);
}

// A CalendarCompute answer from the nth-weekday rule. `ordinal` -1 means the last such weekday.
// The rows number weekdays with Sunday as 0, Monday as 1 and Friday as 5. year_offset stays 0, and
// the rows with a year word, such as 去年第二个星期一, stay unmatched.
Json calendar(std::string_view date, std::string_view weekday, std::string_view expression,
              int month_offset, int ordinal, int weekday_number) {
    Json fields = day("CalendarCompute", date, weekday, expression);
    fields["calendar_compute_metadata"] = {{"kind", "nth_weekday_of_month"},
                                           {"year_offset", 0},
                                           {"month_offset", month_offset},
                                           {"ordinal", ordinal},
                                           {"weekday", weekday_number}};
    return fields;
}

// Changes for a text whose language is detected but which stays unmatched.
Json language(std::string_view name) { return {{"language", name}}; }

// Adds the detected language to a matched answer. Rows that skip this, such as "15:00" or "3/9",
// match while the language stays Unknown.
Json with_language(Json fields, std::string_view name) {
    fields["language"] = name;
    return fields;
}

// The three language names the records use: En, ZhHans and ZhHant.
Json en(Json fields) { return with_language(std::move(fields), "En"); }
Json zh(Json fields) { return with_language(std::move(fields), "ZhHans"); }
Json zht(Json fields) { return with_language(std::move(fields), "ZhHant"); }

// Built on the first call and shared afterwards. Dates are traced from each row's reference. For
// kFriday, a time already past today, such as 9am or noon, moves to Saturday 2025-03-08. For "5pm
// CET" read in Asia/Shanghai, CET is UTC+1 in early March, so 17:00 CET is 16:00 UTC, which is
// 00:00 on 2025-03-08 at UTC+8.
const std::vector<Row>& rows() {
    // With the hint "zh-Hans", the English word tomorrow is left unmatched as ZhHans, while
    // "zh-CN", "EN" and an empty hint still read it as English; the hint "en" leaves 明天 unmatched
    // as En. April 2025 has Mondays on the 7th, 14th, 21st and 28th, so "fifth Monday of next
    // month" stays unmatched. March 2025 has a fifth Monday, on the 31st. "in 999999999 years" is
    // found but lies outside representable dates, so only its language is reported.
    static const std::vector<Row> table = {
        // The method's examples.
        {"", std::nullopt, Json::object()},
        {"", std::nullopt, Json::object(), "2025-03-07T14:30:59", "Asia/Shanghai"},
        {"tomorrow", "zh-CN", en(day("Relative", "2025-03-08", "Saturday", "tomorrow"))},
        {"tomorrow", "EN", en(day("Relative", "2025-03-08", "Saturday", "tomorrow"))},
        {"tomorrow", "", en(day("Relative", "2025-03-08", "Saturday", "tomorrow"))},
        {"tomorrow", "zh-Hans", language("ZhHans")},
        {"明天", "en", language("En")},
        {"tomorrow 3pm", std::nullopt,
         en(at("Relative", "2026-03-02", "Monday", "15:00", "tomorrow 3pm")), "2026-03-01T10:00:00",
         "Europe/Berlin"},
        // The calendar rule.
        {"下个月第二个星期一", std::nullopt,
         zh(calendar("2025-04-14", "Monday", "下个月第二个星期一", 1, 2, 1))},
        {"本月最后一个星期五", std::nullopt,
         zh(calendar("2025-03-28", "Friday", "本月最后一个星期五", 0, -1, 5))},
        {"这个月的第五个星期一", std::nullopt,
         zh(calendar("2025-03-31", "Monday", "这个月的第五个星期一", 0, 5, 1))},
        {"下个月第五个星期一", std::nullopt, language("ZhHans")},
        {"第二个星期一", std::nullopt, language("ZhHans")},
        {"去年第二个星期一", std::nullopt, language("ZhHans")},
        {"3个月后第一个星期天", std::nullopt,
         zh(calendar("2025-06-01", "Sunday", "3个月后第一个星期天", 3, 1, 0))},
        {"3个月前第一个星期天", std::nullopt,
         zh(calendar("2024-12-01", "Sunday", "3个月前第一个星期天", -3, 1, 0))},
        {"下個月第二個星期一", std::nullopt,
         zht(calendar("2025-04-14", "Monday", "下個月第二個星期一", 1, 2, 1))},
        {"2025", std::nullopt, Json::object()},
        // Current-time questions.
        {"What time is it", std::nullopt,
         en(at("Current", "2025-03-07", "Friday", "14:30", "What time is it"))},
        {"what time is the meeting tomorrow", std::nullopt, language("En")},
        {"现在几点", std::nullopt, zh(at("Current", "2025-03-07", "Friday", "14:30", "现在"))},
        {"明天几点", std::nullopt, language("ZhHans")},
        // Normalisation.
        {"\u3000 tomorrow \u3000", std::nullopt,
         en(day("Relative", "2025-03-08", "Saturday", "tomorrow"))},
        {"明天\u3000下午3点", std::nullopt,
         zh(at("Relative", "2025-03-08", "Saturday", "15:00", "明天 下午3点"))},
        // English (texts without a letter keep the language Unknown and read as English).
        {"now", std::nullopt, en(at("Current", "2025-03-07", "Friday", "14:30", "now"))},
        {"today", std::nullopt, en(day("Current", "2025-03-07", "Friday", "today"))},
        {"yesterday", std::nullopt, en(day("Relative", "2025-03-06", "Thursday", "yesterday"))},
        {"the day after tomorrow", std::nullopt,
         en(day("Relative", "2025-03-09", "Sunday", "the day after tomorrow"))},
        {"the day before yesterday", std::nullopt,
         en(day("Relative", "2025-03-05", "Wednesday", "the day before yesterday"))},
        {"tonight", std::nullopt, en(at("Relative", "2025-03-07", "Friday", "18:00", "tonight"))},
        {"this morning", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "06:00", "this morning"))},
        {"this afternoon", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "12:00", "this afternoon"))},
        {"this evening", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "18:00", "this evening"))},
        {"Friday", std::nullopt, en(day("Current", "2025-03-07", "Friday", "Friday"))},
        {"monday", std::nullopt, en(day("Relative", "2025-03-10", "Monday", "monday"))},
        {"this Monday", std::nullopt, en(day("Relative", "2025-03-03", "Monday", "this Monday"))},
        {"next Monday", std::nullopt, en(day("Relative", "2025-03-10", "Monday", "next Monday"))},
        {"last Monday", std::nullopt, en(day("Relative", "2025-02-24", "Monday", "last Monday"))},
        {"this week", std::nullopt, en(day("Current", "2025-03-03", "Monday", "this week"))},
        {"next week", std::nullopt, en(day("Relative", "2025-03-10", "Monday", "next week"))},
        {"last week", std::nullopt, en(day("Relative", "2025-02-24", "Monday", "last week"))},
        {"this month", std::nullopt, en(day("Current", "2025-03-01", "Saturday", "this month"))},
        {"next month", std::nullopt, en(day("Relative", "2025-04-01", "Tuesday", "next month"))},
        {"last month", std::nullopt, en(day("Relative", "2025-02-01", "Saturday", "last month"))},
        {"this year", std::nullopt, en(day("Current", "2025-01-01", "Wednesday", "this year"))},
        {"next year", std::nullopt, en(day("Relative", "2026-01-01", "Thursday", "next year"))},
        {"last year", std::nullopt, en(day("Relative", "2024-01-01", "Monday", "last year"))},
        {"in 5 minutes", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "14:35", "in 5 minutes"))},
        {"in 2 hours", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "16:30", "in 2 hours"))},
        {"in 3 days", std::nullopt, en(day("Relative", "2025-03-10", "Monday", "in 3 days"))},
        {"in 2 weeks", std::nullopt, en(day("Relative", "2025-03-21", "Friday", "in 2 weeks"))},
        {"in a month", std::nullopt, en(day("Relative", "2025-04-07", "Monday", "in a month"))},
        {"in 1 year", std::nullopt, en(day("Relative", "2026-03-07", "Saturday", "in 1 year"))},
        {"3 days ago", std::nullopt, en(day("Relative", "2025-03-04", "Tuesday", "3 days ago"))},
        {"two hours ago", std::nullopt,
         en(at("Relative", "2025-03-07", "Friday", "12:30", "two hours ago"))},
        {"3pm", std::nullopt, en(at("Relative", "2025-03-07", "Friday", "15:00", "3pm"))},
        {"2pm", std::nullopt, en(at("Current", "2025-03-07", "Friday", "14:00", "2pm"))},
        {"3:30 pm", std::nullopt, en(at("Relative", "2025-03-07", "Friday", "15:30", "3:30 pm"))},
        {"9am", std::nullopt, en(at("Relative", "2025-03-08", "Saturday", "09:00", "9am"))},
        {"15:00", std::nullopt, at("Relative", "2025-03-07", "Friday", "15:00", "15:00")},
        {"noon", std::nullopt, en(at("Relative", "2025-03-08", "Saturday", "12:00", "noon"))},
        {"midnight", std::nullopt,
         en(at("Relative", "2025-03-08", "Saturday", "00:00", "midnight"))},
        {"tomorrow at 3pm", std::nullopt,
         en(at("Relative", "2025-03-08", "Saturday", "15:00", "tomorrow at 3pm"))},
        {"next Monday at 9am", std::nullopt,
         en(at("Relative", "2025-03-10", "Monday", "09:00", "next Monday at 9am"))},
        {"see you tomorrow morning", std::nullopt,
         en(at("Relative", "2025-03-08", "Saturday", "06:00", "tomorrow morning"))},
        {"March 7", std::nullopt, en(day("Current", "2025-03-07", "Friday", "March 7"))},
        {"7 March", std::nullopt, en(day("Current", "2025-03-07", "Friday", "7 March"))},
        {"March 1", std::nullopt, en(day("Relative", "2026-03-01", "Sunday", "March 1"))},
        {"March 7 2024", std::nullopt,
         en(day("Relative", "2024-03-07", "Thursday", "March 7 2024"))},
        {"2025-03-09", std::nullopt, day("Relative", "2025-03-09", "Sunday", "2025-03-09")},
        {"3/9", std::nullopt, day("Relative", "2025-03-09", "Sunday", "3/9")},
        {"3/9/2026", std::nullopt, day("Relative", "2026-03-09", "Monday", "3/9/2026")},
        {"in 999999999 years", std::nullopt, language("En")},
        // A zone in the text converts the time and changes no other field.
        {"5pm CET", std::nullopt, en(at("Relative", "2025-03-08", "Saturday", "00:00", "5pm CET")),
         std::string(kFriday), "Asia/Shanghai"},
        // Chinese.
        {"现在", std::nullopt, zh(at("Current", "2025-03-07", "Friday", "14:30", "现在"))},
        {"今天", std::nullopt, zh(day("Current", "2025-03-07", "Friday", "今天"))},
        {"后天", std::nullopt, zh(day("Relative", "2025-03-09", "Sunday", "后天"))},
        {"大后天", std::nullopt, zh(day("Relative", "2025-03-10", "Monday", "大后天"))},
        {"昨天", std::nullopt, zh(day("Relative", "2025-03-06", "Thursday", "昨天"))},
        {"前天", std::nullopt, zh(day("Relative", "2025-03-05", "Wednesday", "前天"))},
        {"今晚", std::nullopt, zh(at("Relative", "2025-03-07", "Friday", "18:00", "今晚"))},
        {"明早", std::nullopt, zh(at("Relative", "2025-03-08", "Saturday", "06:00", "明早"))},
        {"今晚8点", std::nullopt, zh(at("Relative", "2025-03-07", "Friday", "20:00", "今晚8点"))},
        {"早上8点", std::nullopt, zh(at("Relative", "2025-03-08", "Saturday", "08:00", "早上8点"))},
        {"中午十二点", std::nullopt,
         zh(at("Relative", "2025-03-08", "Saturday", "12:00", "中午十二点"))},
        {"下午两点", std::nullopt, zh(at("Current", "2025-03-07", "Friday", "14:00", "下午两点"))},
        {"晚上8点", std::nullopt, zh(at("Relative", "2025-03-07", "Friday", "20:00", "晚上8点"))},
        {"下午3点半", std::nullopt,
         zh(at("Relative", "2025-03-07", "Friday", "15:30", "下午3点半"))},
        {"下午3点15分", std::nullopt,
         zh(at("Relative", "2025-03-07", "Friday", "15:15", "下午3点15分"))},
        {"3点", std::nullopt, zh(at("Relative", "2025-03-07", "Friday", "15:00", "3点"))},
        {"周三", std::nullopt, zh(day("Relative", "2025-03-12", "Wednesday", "周三"))},
        {"星期五", std::nullopt, zh(day("Current", "2025-03-07", "Friday", "星期五"))},
        {"礼拜天", std::nullopt, zh(day("Relative", "2025-03-09", "Sunday", "礼拜天"))},
        {"这周三", std::nullopt, zh(day("Relative", "2025-03-05", "Wednesday", "这周三"))},
        {"本周五", std::nullopt, zh(day("Current", "2025-03-07", "Friday", "本周五"))},
        {"下周三", std::nullopt, zh(day("Relative", "2025-03-12", "Wednesday", "下周三"))},
        {"上周三", std::nullopt, zh(day("Relative", "2025-02-26", "Wednesday", "上周三"))},
        {"本周", std::nullopt, zh(day("Current", "2025-03-03", "Monday", "本周"))},
        {"下周", std::nullopt, zh(day("Relative", "2025-03-10", "Monday", "下周"))},
        {"上周", std::nullopt, zh(day("Relative", "2025-02-24", "Monday", "上周"))},
        {"本月", std::nullopt, zh(day("Current", "2025-03-01", "Saturday", "本月"))},
        {"下个月", std::nullopt, zh(day("Relative", "2025-04-01", "Tuesday", "下个月"))},
        {"上个月", std::nullopt, zh(day("Relative", "2025-02-01", "Saturday", "上个月"))},
        {"今年", std::nullopt, zh(day("Current", "2025-01-01", "Wednesday", "今年"))},
        {"明年", std::nullopt, zh(day("Relative", "2026-01-01", "Thursday", "明年"))},
        {"去年", std::nullopt, zh(day("Relative", "2024-01-01", "Monday", "去年"))},
        {"3天后", std::nullopt, zh(day("Relative", "2025-03-10", "Monday", "3天后"))},
        {"两周后", std::nullopt, zh(day("Relative", "2025-03-21", "Friday", "两周后"))},
        {"3个月后", std::nullopt, zh(day("Relative", "2025-06-07", "Saturday", "3个月后"))},
        {"1年前", std::nullopt, zh(day("Relative", "2024-03-07", "Thursday", "1年前"))},
        {"2小时后", std::nullopt, zh(at("Relative", "2025-03-07", "Friday", "16:30", "2小时后"))},
        {"三十分钟后", std::nullopt,
         zh(at("Relative", "2025-03-07", "Friday", "15:00", "三十分钟后"))},
        {"3月15日", std::nullopt, zh(day("Relative", "2025-03-15", "Saturday", "3月15日"))},
        {"十二月二十五号", std::nullopt,
         zh(day("Relative", "2025-12-25", "Thursday", "十二月二十五号"))},
        {"2024年3月15日", std::nullopt,
         zh(day("Relative", "2024-03-15", "Friday", "2024年3月15日"))},
        {"明天下午3点", std::nullopt,
         zh(at("Relative", "2025-03-08", "Saturday", "15:00", "明天下午3点"))},
        // Traditional script.
        {"後天", std::nullopt, zht(day("Relative", "2025-03-09", "Sunday", "後天"))},
        {"下週三", std::nullopt, zht(day("Relative", "2025-03-12", "Wednesday", "下週三"))},
        {"現在", std::nullopt, zht(at("Current", "2025-03-07", "Friday", "14:30", "現在"))},
        {"下午3點", std::nullopt, zht(at("Relative", "2025-03-07", "Friday", "15:00", "下午3點"))},
        {"3個月後", std::nullopt, zht(day("Relative", "2025-06-07", "Saturday", "3個月後"))},
    };
    return table;
}

// The unmatched record of `row`, before its changes.
Json base_record(const Row& row, const ReferenceTime& reference, std::string_view normalized) {
    // The reference fields come from the reference's wall clock, never from the text.
    const WallClock wall = reference.wall_clock();
    // normalized_query_text is copied from the resolution itself, so the table checks
    // normalisation only through matched_expression; NormalisesTheTextItReports checks it
    // directly.
    return {{"matched", false},
            {"kind", nullptr},
            {"scope", "Unsupported"},
            {"language", "Unknown"},
            {"normalized_query_text", normalized},
            {"reference_date", format_date(wall)},
            {"reference_time", format_time(wall)},
            {"reference_weekday", format_weekday(wall)},
            {"target_date", nullptr},
            {"target_time", nullptr},
            {"target_weekday", nullptr},
            {"timezone", row.zone},
            {"target_time_is_authoritative", false},
            {"matched_expression", nullptr},
            {"calendar_compute_metadata", nullptr}};
}

TEST(ResolveTemporal, ResolvesEachExpressionToItsWholeRecord) {
    for (const auto& row : rows()) {
        // All rows share one test, so each failure is tagged with its row's text.
        SCOPED_TRACE(row.text);
        const auto reference = fixed_offset_datetime(row.zone, row.reference);
        // ASSERT ends the whole test at the first reference that fails to parse, because there is
        // no record to compare without it.
        ASSERT_TRUE(reference.has_value()) << reference.error();
        const auto resolution = resolve_temporal(row.text, *reference, row.zone,
                                                 parse_locale_hint(row.hint));
        Json expected = base_record(row, *reference, resolution.normalized_query_text);
        // update replaces top-level keys whole, so a row's calendar_compute_metadata object
        // overwrites the base null entirely.
        expected.update(row.changes);
        // Comparing the written JSON text means a mismatch prints both whole records.
        EXPECT_EQ(platform::write_json(to_json(resolution)), platform::write_json(expected));
    }
}

TEST(ResolveTemporal, NormalisesTheTextItReports) {
    const auto reference = fixed_offset_datetime("UTC", kFriday);
    ASSERT_TRUE(reference.has_value());
    // Ideographic spaces (U+3000) and plain spaces at either end are dropped, and an inner
    // ideographic space becomes a plain space, as in 明天 下午.
    EXPECT_EQ(resolve_temporal("\u3000 tomorrow \u3000", *reference, "UTC", TemporalLanguage::Unknown)
                  .normalized_query_text,
              "tomorrow");
    EXPECT_EQ(resolve_temporal(" 明天\u3000下午 ", *reference, "UTC", TemporalLanguage::Unknown)
                  .normalized_query_text,
              "明天 下午");
    // The text looks like a datetime but is only text; the reference weekday still comes from the
    // reference.
    EXPECT_EQ(resolve_temporal("2025-03-07T14:30:59", *reference, "UTC", TemporalLanguage::Unknown)
                  .reference_weekday,
              "Friday");
}

TEST(ChineseNumbers, ReadAsTheCalendarRuleReadsThem) {
    // Digits and Chinese numerals both read, and a numeral before 十 multiplies it (二十三 is 23).
    // Edge readings are pinned: 一二三 gives 1, 十十 gives 20, and a digit mixed with a numeral, a
    // foreign character or empty text gives none. 4294967296, one more than the largest
    // std::uint32_t, gives none rather than wrapping.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"十", 10}, {"十二", 12}, {"二十", 20}, {"二十三", 23}, {"12", 12}, {"两", 2},
        {"一二三", 1}, {"十十", 20}, {"1二", std::nullopt}, {"", std::nullopt},
        {"4294967296", std::nullopt}, {"x十", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_chinese_number(text), expected) << text;
}

TEST(CalendarRule, FindsTheNthWeekdayOrNone) {
    using date::year_month_day;
    // Arguments are year, month, weekday number (Monday 1, Friday 5) and ordinal. The second
    // Monday of April 2025 is the 14th, and the last Friday of March 2025 is the 28th.
    EXPECT_EQ(nth_weekday_of_month(2025, 4, 1, 2), year_month_day{date::year{2025} / 4 / 14});
    EXPECT_EQ(nth_weekday_of_month(2025, 3, 5, -1), year_month_day{date::year{2025} / 3 / 28});
    // April 2025 has no fifth Monday. Ordinal 0 and any negative ordinal other than -1 also give
    // none.
    EXPECT_EQ(nth_weekday_of_month(2025, 4, 1, 5), std::nullopt);
    EXPECT_EQ(nth_weekday_of_month(2025, 4, 1, 0), std::nullopt);
    EXPECT_EQ(nth_weekday_of_month(2025, 4, 1, -2), std::nullopt);
    // A month count followed by 後/后 is positive and by 前 negative, in either script; a text with
    // no month offset, such as 本周, gives none.
    EXPECT_EQ(parse_month_offset("十二個月後"), 12);
    EXPECT_EQ(parse_month_offset("两个月前"), -2);
    EXPECT_EQ(parse_month_offset("本周"), std::nullopt);
}

TEST(CalendarRule, CarriesMonthsIntoYears) {
    // From November 2025, 14 months ahead carries into January 2027. Its 1st is a Friday, so the
    // first Monday is the 4th. 11 months back reaches December 2024, whose 1st is a Sunday, so its
    // last Sunday is the 29th.
    const auto reference = fixed_offset_datetime("UTC", "2025-11-20T09:00:00");
    ASSERT_TRUE(reference.has_value());
    const auto result = resolve_temporal("14个月后第一个星期一", *reference, "UTC",
                                         TemporalLanguage::Unknown);
    EXPECT_EQ(result.target_date, "2027-01-04");
    const auto back = resolve_temporal("11个月前最后一个星期日", *reference, "UTC",
                                       TemporalLanguage::Unknown);
    EXPECT_EQ(back.target_date, "2024-12-29");
}

TEST(SameTemporalBucket, ComparesAtTheGrain) {
    const auto at = [](std::string_view text) { return *parse_wall_clock(text); };
    // Weeks start on Monday: Sunday 2025-03-09 23:00 shares a week with Monday 03-03 but not with
    // Monday 03-10.
    EXPECT_TRUE(same_temporal_bucket(at("2025-03-09T23:00:00"), at("2025-03-03T00:00:00"), Grain::Week));
    EXPECT_FALSE(same_temporal_bucket(at("2025-03-10T00:00:00"), at("2025-03-09T23:00:00"), Grain::Week));
    // Quarters group April to June, and a coarse grain ignores finer fields, while Second
    // separates times one second apart.
    EXPECT_TRUE(same_temporal_bucket(at("2025-06-30T00:00:00"), at("2025-04-01T00:00:00"), Grain::Quarter));
    EXPECT_FALSE(same_temporal_bucket(at("2025-03-07T14:30:01"), at("2025-03-07T14:30:00"), Grain::Second));
    EXPECT_TRUE(same_temporal_bucket(at("2025-03-07T14:59:59"), at("2025-03-07T14:00:00"), Grain::Hour));
}

TEST(ReferenceTime, RefusesTextsZonesAndAmbiguousTimes) {
    struct Case {
        std::string zone;
        std::string time;
        std::string error;
    };
    // A reference must be exactly YYYY-MM-DDTHH:MM:SS with no zone suffix and an in-range month,
    // and each failure has its own message. In New York, the skipped local time 2025-03-09 02:30
    // and the repeated local time 2025-11-02 01:30 both give the same "ambiguous" message.
    const std::vector<Case> cases = {
        {"UTC", "2025-03-07T14:30", "invalid datetime 2025-03-07T14:30: premature end of input"},
        {"UTC", "2025-03-07T14:30:00Z", "invalid datetime 2025-03-07T14:30:00Z: trailing input"},
        {"UTC", "2025-13-07T14:30:00", "invalid datetime 2025-13-07T14:30:00: input is out of range"},
        {"UTC", "2025/03/07T14:30:00",
         "invalid datetime 2025/03/07T14:30:00: input contains invalid characters"},
        {"America/New_York", "2025-03-09T02:30:00",
         "ambiguous local datetime 2025-03-09T02:30:00 for timezone America/New_York"},
        {"America/New_York", "2025-11-02T01:30:00",
         "ambiguous local datetime 2025-11-02T01:30:00 for timezone America/New_York"},
    };
    for (const auto& c : cases) {
        const auto result = fixed_offset_datetime(c.zone, c.time);
        ASSERT_FALSE(result.has_value()) << c.time;
        EXPECT_EQ(result.error(), c.error);
    }
    // A bare UTC offset is not accepted as a zone; only the message prefix is fixed.
    const auto zone = fixed_offset_datetime("+08:00", "2025-03-07T14:30:00");
    ASSERT_FALSE(zone.has_value());
    EXPECT_TRUE(zone.error().starts_with("invalid timezone +08:00: ")) << zone.error();
    // A named zone yields its offset on that date: Berlin is at UTC+2 in July.
    const auto berlin = fixed_offset_datetime("Europe/Berlin", "2025-07-01T12:00:00");
    ASSERT_TRUE(berlin.has_value());
    EXPECT_EQ(berlin->offset, std::chrono::hours{2});
}

}  // namespace
}  // namespace temporal
