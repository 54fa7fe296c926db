// The answer of temporal.resolve: what an expression means against a reference time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "temporal/reference_time.h"

namespace temporal {

enum class TemporalLanguage { En, ZhHans, ZhHant, Unknown };
enum class TemporalKind { Date, Time, Datetime };
enum class TemporalScope { Current, Relative, CalendarCompute, Unsupported };

// Details of a result of the Chinese "Nth weekday of a month" rule.
struct CalendarComputeMetadata {
    std::string kind = "nth_weekday_of_month";
    std::int32_t year_offset = 0;
    std::int32_t month_offset = 0;
    std::int32_t ordinal = 0;  // counted from 1; -1 for the last one
    std::uint32_t weekday = 0;  // 0 Sunday ... 6 Saturday
};

// Every field is always written; absent ones as null.
struct TemporalResolution {
    bool matched = false;
    std::optional<TemporalKind> kind;
    TemporalScope scope = TemporalScope::Unsupported;
    TemporalLanguage language = TemporalLanguage::Unknown;
    std::string normalized_query_text;
    std::string reference_date;
    std::string reference_time;
    std::string reference_weekday;
    std::optional<std::string> target_date;
    std::optional<std::string> target_time;
    std::optional<std::string> target_weekday;
    std::string timezone;
    bool target_time_is_authoritative = false;
    std::optional<std::string> matched_expression;
    std::optional<CalendarComputeMetadata> calendar_compute_metadata;
};

// The JSON form: an object with every field, keys sorted.
platform::Json to_json(const TemporalResolution& resolution);

// "en", "zh-Hans" and "zh-Hant", compared exactly; anything else, or none, is Unknown.
TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint);

// The unmatched answer: only the language, the text, the zone and the reference fields.
TemporalResolution empty_resolution(TemporalLanguage language, std::string normalized_text,
                                    const ReferenceTime& reference, std::string_view timezone);

}  // namespace temporal
