// The rules of each language the expression parser reads.
#pragma once

#include <span>
#include <string_view>

#include "temporal/time_reading.h"

namespace temporal {

// English rules; they read text whose ASCII letters are lower-cased.
std::span<const ReadingRule> english_rules();
bool is_english_separator(std::string_view between);

// Chinese rules, for both scripts.
std::span<const ReadingRule> chinese_rules();
bool is_chinese_separator(std::string_view between);

}  // namespace temporal
