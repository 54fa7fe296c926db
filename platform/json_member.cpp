/*
 * Every accessor goes through json_member, which yields null for a non-object or a missing key;
 * the typed accessors then return nothing when the member holds another JSON kind.
 */
#include "platform/json_member.h"

#include <nlohmann/json.hpp>

namespace platform {

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    // The pointer refers to the string inside `object` and stays valid only while that value is
    // unchanged.
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string string_member_or(const Json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = string_member(object, key);
    return text == nullptr ? std::string(fallback) : *text;
}

std::optional<bool> bool_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // A non-negative value held as a signed integer is accepted as well; floats such as 5.0 fall
    // through to none.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace platform
