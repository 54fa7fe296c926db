#include "platform/ascii.h"
#include "temporal/language_rules.h"
#include "temporal/time_entity.h"

namespace temporal {

std::vector<TimeEntity> parse_time_entities(std::string_view text, ParserLocale locale,
                                            WallClock reference) {
    const ReadingContext context{reference};
    if (locale == ParserLocale::English) {
        const std::string lowered = platform::ascii_lowercase(text);
        return finish_readings(text, apply_rules(lowered, english_rules(), context), context,
                               is_english_separator);
    }
    return finish_readings(text, apply_rules(text, chinese_rules(), context), context,
                           is_chinese_separator);
}

}  // namespace temporal
