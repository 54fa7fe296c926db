/*
 * Wraps the platform record reader for hand-written readers: error texts are forwarded to the
 * platform's messages, and member lookups return a pointer or a failure text. find_member decides
 * absence and member_of_kind checks the value's kind. The optional and required readers combine
 * the two and differ only in how absent and null members are treated.
 */
#include "ai/json_fields.h"

#include <fmt/format.h>

#include <span>

namespace ai {

std::string invalid_type(const Json& found, std::string_view expected) {
    return platform::invalid_type_message(found, expected);
}

std::string missing_field(std::string_view name) { return platform::missing_field_message(name); }

std::string unknown_variant(std::string_view found,
                            std::initializer_list<std::string_view> accepted) {
    // The initializer list is passed on as a span over its own elements.
    return platform::unknown_variant_message(found, std::span(accepted.begin(), accepted.size()));
}

const Json* find_member(const Json& object, std::string_view key, bool null_is_absent) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // With null_is_absent, {"k":null} and {} both give nullptr for "k".
    if (null_is_absent && it->is_null()) return nullptr;
    return &*it;
}

namespace {

ReadResult<const Json*> member_of_kind(const Json* member, bool (Json::*is_kind)() const noexcept,
                                       std::string_view expected) {
    // A null pointer, meaning an absent member, passes unchanged. is_kind is a member-function
    // pointer such as &Json::is_object.
    if (member && !(member->*is_kind)()) return std::unexpected(invalid_type(*member, expected));
    return member;
}

}  // namespace

ReadResult<const Json*> optional_object(const Json& object, std::string_view key,
                                        std::string_view record) {
    return member_of_kind(find_member(object, key), &Json::is_object,
                          fmt::format("struct {}", record));
}

ReadResult<const Json*> required_object(const Json& object, std::string_view key,
                                        std::string_view record) {
    // Null is kept as present here, so it reaches the kind check and fails as an invalid type.
    const Json* member = find_member(object, key, false);
    if (!member) return std::unexpected(missing_field(key));
    return member_of_kind(member, &Json::is_object, fmt::format("struct {}", record));
}

ReadResult<const Json*> optional_array(const Json& object, std::string_view key) {
    return member_of_kind(find_member(object, key), &Json::is_array, "a sequence");
}

ReadResult<std::string> read_string(const Json& value) {
    return platform::read_value<std::string>(value);
}

ReadResult<bool> read_bool(const Json& value) { return platform::read_value<bool>(value); }

ReadResult<std::uint32_t> read_u32(const Json& value) {
    return platform::read_value<std::uint32_t>(value);
}

ReadResult<std::string> required_string(const Json& object, std::string_view key) {
    // A null member is not treated as absent here; it is passed on to read_string.
    const Json* member = find_member(object, key, false);
    if (!member) return std::unexpected(missing_field(key));
    return read_string(*member);
}

ReadResult<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    // Absent and null members both give an empty optional without calling the platform reader.
    if (!member) return std::optional<std::string>{};
    return platform::read_value<std::optional<std::string>>(*member);
}

ReadResult<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (!member) return std::optional<std::uint32_t>{};
    return platform::read_value<std::optional<std::uint32_t>>(*member);
}

}  // namespace ai
