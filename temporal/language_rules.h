// The rules of each language the expression parser reads.
#pragma once

#include "temporal/time_reading.h"

namespace temporal {

// English; the rules read text whose ASCII letters are lower-cased.
const LanguageRules& english_rules();

// Chinese, both scripts.
const LanguageRules& chinese_rules();

}  // namespace temporal
