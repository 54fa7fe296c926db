#include "platform/ascii.h"
#include "temporal/language_rules.h"
#include "temporal/time_entity.h"

namespace temporal {

std::vector<TimeEntity> parse_time_entities(std::string_view text, ParserLocale locale,
                                            WallClock reference,
                                            std::chrono::seconds reference_offset) {
    const ReadingContext context{reference, reference_offset};
    if (locale == ParserLocale::English) {
        const std::string lowered = platform::ascii_lowercase(text);
        const LanguageRules& english = english_rules();
        return finish_readings(text, lowered, apply_rules(lowered, english.rules, context),
                               context, english);
    }
    const LanguageRules& chinese = chinese_rules();
    return finish_readings(text, text, apply_rules(text, chinese.rules, context), context,
                           chinese);
}

bool is_whole_expression(std::string_view text, const TimeEntity& entity, ParserLocale locale) {
    const std::size_t end = entity.begin + entity.body.size();
    if (locale == ParserLocale::English)
        return reads_whole_expression(platform::ascii_lowercase(text), entity.begin, end,
                                      english_rules());
    return reads_whole_expression(text, entity.begin, end, chinese_rules());
}

}  // namespace temporal
