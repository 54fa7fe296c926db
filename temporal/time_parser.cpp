/*
 * Reads time entities from a text with either the English or the Chinese rule set, and decides
 * whether one entity is a whole expression. English text is matched in ASCII lower case, while
 * Chinese text, simplified or traditional, is matched as given; both paths pass the rule matches
 * and the same reading context to finish_readings. is_whole_expression first rejects an entity
 * that a separate entity completes, then leaves the neighbouring-word check to
 * reads_whole_expression.
 */
#include <algorithm>

#include "platform/ascii.h"
#include "temporal/language_rules.h"
#include "temporal/time_entity.h"

namespace temporal {

std::vector<TimeEntity> parse_time_entities(std::string_view text, ParserLocale locale,
                                            WallClock reference,
                                            std::chrono::seconds reference_offset) {
    const ReadingContext context{reference, reference_offset};
    if (locale == ParserLocale::English) {
        // ASCII lowercasing keeps every byte in place, so positions found in `lowered` still index
        // the original text passed alongside it.
        const std::string lowered = platform::ascii_lowercase(text);
        const LanguageRules& english = english_rules();
        return finish_readings(text, lowered, apply_rules(lowered, english.rules, context),
                               context, english);
    }
    // Every locale other than English, traditional included, uses the Chinese rules.
    const LanguageRules& chinese = chinese_rules();
    return finish_readings(text, text, apply_rules(text, chinese.rules, context), context,
                           chinese);
}

namespace {

// Whether `other` lies outside `entity` and names the one piece that `entity` lacks.
bool completes(const TimeEntity& entity, const TimeEntity& other) {
    // Ranges are half-open, so entities that only touch count as apart.
    const bool apart = other.begin >= entity.begin + entity.body.size() ||
                       other.begin + other.body.size() <= entity.begin;
    const bool only_day = entity.names_day && !entity.names_time;
    const bool only_time = entity.names_time && !entity.names_day;
    // An entity naming both pieces or neither is never completed. In "tomorrow we meet at 3pm",
    // tomorrow names only a day and 3pm only a time, so each completes the other.
    return apart && ((only_day && other.names_time && !other.names_day) ||
                     (only_time && other.names_day && !other.names_time));
}

}  // namespace

bool is_whole_expression(std::string_view text, const std::vector<TimeEntity>& entities,
                         const TimeEntity& entity, ParserLocale locale) {
    if (std::ranges::any_of(entities,
                            [&](const TimeEntity& other) { return completes(entity, other); }))
        return false;
    const std::size_t end = entity.begin + entity.body.size();
    if (locale == ParserLocale::English)
        return reads_whole_expression(platform::ascii_lowercase(text), entity.begin, end,
                                      english_rules());
    return reads_whole_expression(text, entity.begin, end, chinese_rules());
}

}  // namespace temporal
