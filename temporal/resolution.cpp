/*
 * Converts a TemporalResolution to JSON and builds the unmatched answer that resolution starts
 * from. Enum values are written as spelled names through local switches. Optional fields become
 * JSON null through nullable, and the calendar metadata nests as an object or null.
 * parse_locale_hint maps the host's exact locale string to a language. empty_resolution fills the
 * reference fields from the reference's wall clock, so matched and unmatched answers carry them
 * alike.
 */
#include "temporal/resolution.h"

#include <nlohmann/json.hpp>

namespace temporal {
namespace {

std::string_view name(TemporalLanguage language) {
    switch (language) {
        case TemporalLanguage::En: return "En";
        case TemporalLanguage::ZhHans: return "ZhHans";
        case TemporalLanguage::ZhHant: return "ZhHant";
        // Unknown, and any value outside the listed enumerators, reaches the final return.
        case TemporalLanguage::Unknown: break;
    }
    return "Unknown";
}

std::string_view name(TemporalKind kind) {
    switch (kind) {
        case TemporalKind::Date: return "Date";
        case TemporalKind::Time: return "Time";
        // Datetime, and any value outside the listed enumerators, is spelled by the final return.
        case TemporalKind::Datetime: break;
    }
    return "Datetime";
}

std::string_view name(TemporalScope scope) {
    switch (scope) {
        case TemporalScope::Current: return "Current";
        case TemporalScope::Relative: return "Relative";
        case TemporalScope::CalendarCompute: return "CalendarCompute";
        // Unsupported, and any unlisted value, falls through to the final return.
        case TemporalScope::Unsupported: break;
    }
    return "Unsupported";
}

// An empty optional becomes JSON null and a set one becomes its value, so the key is written
// either way.
template <class T>
platform::Json nullable(const std::optional<T>& value) {
    if (!value) return nullptr;
    return platform::Json(*value);
}

platform::Json to_json(const CalendarComputeMetadata& metadata) {
    // ordinal stays -1 for "last", and weekday stays numeric 0 to 6; neither is spelled out.
    return {{"kind", metadata.kind},
            {"year_offset", metadata.year_offset},
            {"month_offset", metadata.month_offset},
            {"ordinal", metadata.ordinal},
            {"weekday", metadata.weekday}};
}

}  // namespace

platform::Json to_json(const TemporalResolution& r) {
    // kind stays null for unmatched answers, whose kind is never set.
    platform::Json kind = nullptr;
    if (r.kind) kind = name(*r.kind);
    platform::Json metadata = nullptr;
    if (r.calendar_compute_metadata) metadata = to_json(*r.calendar_compute_metadata);
    return {{"matched", r.matched},
            {"kind", std::move(kind)},
            {"scope", name(r.scope)},
            {"language", name(r.language)},
            {"normalized_query_text", r.normalized_query_text},
            {"reference_date", r.reference_date},
            {"reference_time", r.reference_time},
            {"reference_weekday", r.reference_weekday},
            {"target_date", nullable(r.target_date)},
            {"target_time", nullable(r.target_time)},
            {"target_weekday", nullable(r.target_weekday)},
            {"timezone", r.timezone},
            {"target_time_is_authoritative", r.target_time_is_authoritative},
            {"matched_expression", nullable(r.matched_expression)},
            {"calendar_compute_metadata", std::move(metadata)}};
}

TemporalLanguage parse_locale_hint(const std::optional<std::string>& hint) {
    // Matching is exact and case-sensitive: "zh-hans", "zh" or "EN" all give Unknown, which makes
    // resolve_temporal detect the language from the text instead.
    if (!hint) return TemporalLanguage::Unknown;
    if (*hint == "en") return TemporalLanguage::En;
    if (*hint == "zh-Hans") return TemporalLanguage::ZhHans;
    if (*hint == "zh-Hant") return TemporalLanguage::ZhHant;
    return TemporalLanguage::Unknown;
}

TemporalResolution empty_resolution(TemporalLanguage language, std::string normalized_text,
                                    const ReferenceTime& reference, std::string_view timezone) {
    TemporalResolution resolution;
    resolution.language = language;
    resolution.normalized_query_text = std::move(normalized_text);
    // Reference fields come from the instant plus the fixed offset, not from the zone name. The
    // zone name is only copied through as given.
    const WallClock wall = reference.wall_clock();
    resolution.reference_date = format_date(wall);
    resolution.reference_time = format_time(wall);
    resolution.reference_weekday = format_weekday(wall);
    resolution.timezone = std::string(timezone);
    return resolution;
}

}  // namespace temporal
