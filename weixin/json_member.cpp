/*
 * Reads an integer member of a JSON object as a signed 64-bit value, giving none when the value
 * does not fit or is not an integer.
 */
#include "weixin/json_member.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/json_member.h"

namespace weixin {

using platform::json_member;

std::optional<std::int64_t> integer_member(const platform::Json& object, std::string_view key) {
    const platform::Json* value = json_member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // An unsigned value such as 2^63 gives none rather than wrapping to a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // A float such as 1.0 is not an integer here and yields none.
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace weixin
