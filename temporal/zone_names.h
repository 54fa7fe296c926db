// Zones named in a text, for both languages: "UTC", "GMT", "CET", "PDT", "+08:00",
// "UTC+8", "北京时间" and the like. A clock time beside one is read at its UTC offset.
// Names that stand for more than one offset ("CST", "IST") are not read.
#pragma once

#include "temporal/time_reading.h"

namespace temporal {

// The rule that reads zone names (case-insensitive); a zone means nothing on its own and
// joins the clock time next to it.
const ReadingRule& zone_rule();

}  // namespace temporal
