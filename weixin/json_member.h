// Loose readers of members of iLink JSON objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json.h"

namespace weixin {

// The member's value when `object` is an object holding `key` as a JSON integer that
// fits a signed 64-bit number; none otherwise (fractions, strings, larger numbers).
std::optional<std::int64_t> integer_member(const platform::Json& object, std::string_view key);

}  // namespace weixin
