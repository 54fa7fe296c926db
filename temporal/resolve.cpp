/*
 * Resolves a text step by step. It normalizes white space, detects the language unless a hint is
 * given, parses every entity once against the reference's wall clock and offset, and prepares the
 * unmatched base answer. Chinese text first tries the calendar-compute rule and refuses
 * Nth-or-last-weekday wording that rule could not compute. Otherwise the longest entity must cover
 * the whole expression. Its instant is moved into the request's zone, range-checked, and
 * classified by grain into kind and scope. Every failed check returns the base answer, and a
 * current-time question matches only when the reading fixes a time of day.
 */
#include "temporal/resolve.h"

#include <date/iso_week.h>

#include <array>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "temporal/calendar_compute.h"

namespace temporal {
namespace {

// Any one of these characters marks the whole text as Traditional Chinese, whatever else it
// contains.
constexpr std::array<char32_t, 12> kTraditionalMarkers = {
    U'個', U'幾', U'後', U'現', U'當', U'禮', U'號', U'這', U'週', U'間', U'麼', U'點'};

// Trims the surrounding white space and turns each interior ideographic space U+3000 into an ASCII
// space. All other characters, valid or not, are copied through byte for byte using the decoded
// length.
std::string normalize(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    std::string normalized;
    normalized.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto decoded = platform::decode_char(trimmed, pos);
        if (decoded.valid && decoded.value == U'\u3000') {
            normalized.push_back(' ');
        } else {
            normalized.append(trimmed.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return normalized;
}

TemporalLanguage detect_language(std::string_view text) {
    bool han = false;
    bool ascii_letter = false;
    // The first traditional marker returns at once. Otherwise any ideograph in U+4E00 to U+9FFF
    // makes the text Simplified even beside English letters, so "tomorrow 下午三点" is ZhHans. ASCII
    // letters alone give En, and digits or punctuation alone give Unknown.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = platform::decode_char(text, pos);
        pos += decoded.length;
        const char32_t c = decoded.value;
        for (const char32_t marker : kTraditionalMarkers)
            if (c == marker) return TemporalLanguage::ZhHant;
        if (c >= U'\u4E00' && c <= U'\u9FFF') han = true;
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ascii_letter = true;
    }
    if (han) return TemporalLanguage::ZhHans;
    if (ascii_letter) return TemporalLanguage::En;
    return TemporalLanguage::Unknown;
}

// Unknown text is parsed with the English rules, the same as En.
ParserLocale locale_of(TemporalLanguage language) {
    if (language == TemporalLanguage::ZhHans) return ParserLocale::ChineseSimplified;
    if (language == TemporalLanguage::ZhHant) return ParserLocale::ChineseTraditional;
    return ParserLocale::English;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_current_time_question(std::string_view text, TemporalLanguage language) {
    // The Chinese phrases of both scripts are checked whichever script was detected. English text
    // is lower-cased first, so "What Time" matches. Unknown text never counts as a question.
    if (language == TemporalLanguage::ZhHans || language == TemporalLanguage::ZhHant) {
        for (const std::string_view phrase : {"几点", "幾點", "什么时候", "什麼時候"})
            if (contains(text, phrase)) return true;
        return false;
    }
    if (language != TemporalLanguage::En) return false;
    const std::string lowered = platform::ascii_lowercase(text);
    for (const std::string_view phrase : {"what time", "time is it", "which time"})
        if (contains(lowered, phrase)) return true;
    return false;
}

// The longest body in bytes; the last of equally long ones.
const TimeEntity* longest_entity(const std::vector<TimeEntity>& entities) {
    const TimeEntity* chosen = nullptr;
    for (const auto& entity : entities)
        if (chosen == nullptr || entity.body.size() >= chosen->body.size()) chosen = &entity;
    return chosen;
}

std::optional<TimeInstant> instant_of(const TimeEntity& entity) {
    if (const auto* instant = std::get_if<TimeInstant>(&entity.value)) return *instant;
    const auto& interval = std::get<TimeInterval>(entity.value);
    // An interval answers with its start, or with its end when it has no start. Both may be empty,
    // giving no instant.
    return interval.start ? interval.start : interval.end;
}

// The answer's wall-clock time in the request's zone: a time read in a zone the text
// named is the same instant as the request's zone shows it.
WallClock local_time_of(const TimeInstant& instant, const ReferenceTime& reference) {
    // A reading without its own offset is already in the reference's frame. With one, "北京时间明天下午3点"
    // (15:00 at +08:00) is 07:00 UTC, shown as 07:00 for a UTC reference.
    if (!instant.offset) return instant.time;
    return reference.wall_clock_of(
        date::sys_seconds{instant.time.time_since_epoch() - *instant.offset});
}

TemporalKind kind_of(Grain grain) {
    // NoGrain gives Datetime and the clock grains give Time. Day, Week, Month, Quarter, Year and
    // any other grain give Date.
    switch (grain) {
        case Grain::NoGrain: return TemporalKind::Datetime;
        case Grain::Second:
        case Grain::Minute:
        case Grain::Hour: return TemporalKind::Time;
        default: return TemporalKind::Date;
    }
}

bool names_time_of_day(Grain grain) {
    return grain == Grain::Second || grain == Grain::Minute || grain == Grain::Hour;
}

}  // namespace

bool same_temporal_bucket(WallClock target, WallClock reference, Grain grain) {
    // Both times are floored to days first, so the day, week, month, quarter and year comparisons
    // use calendar dates only.
    const auto target_day = date::floor<date::days>(target);
    const auto reference_day = date::floor<date::days>(reference);
    const date::year_month_day a{target_day};
    const date::year_month_day b{reference_day};
    // Months 1 to 3 give quarter 0 and months 10 to 12 give quarter 3.
    const auto quarter = [](const date::year_month_day& d) {
        return (static_cast<unsigned>(d.month()) - 1) / 3;
    };
    switch (grain) {
        case Grain::Minute:
            return date::floor<std::chrono::minutes>(target) == date::floor<std::chrono::minutes>(reference);
        case Grain::Hour:
            return date::floor<std::chrono::hours>(target) == date::floor<std::chrono::hours>(reference);
        case Grain::Day: return target_day == reference_day;
        case Grain::Week: {
            // These are ISO weeks starting on Monday. Monday 2025-03-03 and Sunday 2025-03-09 both
            // fall in week 10 of 2025, and 2025-12-29 falls in ISO year 2026.
            const iso_week::year_weeknum_weekday x{date::sys_days{target_day.time_since_epoch()}};
            const iso_week::year_weeknum_weekday y{date::sys_days{reference_day.time_since_epoch()}};
            return x.year() == y.year() && x.weeknum() == y.weeknum();
        }
        case Grain::Month: return a.year() == b.year() && a.month() == b.month();
        case Grain::Quarter: return a.year() == b.year() && quarter(a) == quarter(b);
        case Grain::Year: return a.year() == b.year();
        case Grain::NoGrain:
        case Grain::Second: break;
    }
    // Second and NoGrain need exact equality, so "now" read at the reference second is Current.
    return target == reference;
}

TemporalResolution resolve_temporal(std::string_view text, const ReferenceTime& reference,
                                    std::string_view timezone, TemporalLanguage language) {
    std::string normalized = normalize(text);
    // A hint overrides detection even when the text is in another script.
    if (language == TemporalLanguage::Unknown) language = detect_language(normalized);
    const WallClock wall = reference.wall_clock();
    // Relative words are counted from the local wall time, and the reference offset tells the
    // parser which frame that is.
    const auto entities =
        parse_time_entities(normalized, locale_of(language), wall, reference.offset);
    TemporalResolution base = empty_resolution(language, normalized, reference, timezone);

    // The calendar-compute rule gets the first chance at Chinese text. A 星期 phrase with 第, 最后 or
    // 最後 that the rule could not compute gets no answer rather than a partial reading.
    if (language == TemporalLanguage::ZhHans || language == TemporalLanguage::ZhHant) {
        if (auto calendar = try_resolve_calendar_compute(normalized, language, reference, timezone))
            return std::move(*calendar);
        if (contains(normalized, "星期") &&
            (contains(normalized, "第") || contains(normalized, "最后") || contains(normalized, "最後")))
            return base;
    }

    const TimeEntity* entity = longest_entity(entities);
    // A fragment of the expression would answer for a part of what was meant.
    if (entity == nullptr ||
        !is_whole_expression(normalized, entities, *entity, locale_of(language)))
        return base;
    const auto instant = instant_of(*entity);
    // Range is checked on the reading itself and again after the zone shift, since the shift alone
    // can move a time out of range.
    if (!instant || !is_representable(instant->time)) return base;
    const WallClock time = local_time_of(*instant, reference);
    if (!is_representable(time)) return base;

    TemporalResolution result = base;
    result.kind = kind_of(instant->grain);
    // Scope compares the shifted time with the reference wall clock at the reading's grain. A
    // Month reading in March 2025 is Current, and one in April 2025 is Relative.
    result.scope = same_temporal_bucket(time, wall, instant->grain) ? TemporalScope::Current
                                                                    : TemporalScope::Relative;
    result.target_date = format_date(time);
    result.target_weekday = format_weekday(time);
    // Only Second, Minute and Hour readings set target_time and mark it authoritative; date
    // readings leave it null.
    if (names_time_of_day(instant->grain)) {
        result.target_time = format_time(time);
        result.target_time_is_authoritative = true;
    }
    // A "what time" question answered only by a date reading is unmatched rather than answered
    // with a date.
    if (is_current_time_question(normalized, language) && !result.target_time_is_authoritative)
        return base;
    result.matched = true;
    // The matched expression is the entity's body. It can be shorter than the text when
    // is_whole_expression accepts the words around it.
    result.matched_expression = entity->body;
    return result;
}

}  // namespace temporal
