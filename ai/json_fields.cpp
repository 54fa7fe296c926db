#include "ai/json_fields.h"

#include <fmt/format.h>

#include <limits>

namespace ai {

namespace {

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string:
            return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string unknown_variant(std::string_view found,
                            std::initializer_list<std::string_view> accepted) {
    std::string list;
    if (accepted.size() == 0) {
        list = "nothing";
    } else if (accepted.size() == 1) {
        list = fmt::format("`{}`", *accepted.begin());
    } else if (accepted.size() == 2) {
        list = fmt::format("`{}` or `{}`", *accepted.begin(), *(accepted.begin() + 1));
    } else {
        list = "one of ";
        bool first = true;
        for (std::string_view name : accepted) {
            if (!first) list += ", ";
            list += fmt::format("`{}`", name);
            first = false;
        }
    }
    return fmt::format("unknown variant `{}`, expected {}", found, list);
}

const Json* find_member(const Json& object, std::string_view key, bool null_is_absent) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (null_is_absent && it->is_null()) return nullptr;
    return &*it;
}

ReadResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::uint32_t> read_u32(const Json& value) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return std::unexpected(
                fmt::format("invalid value: {}, expected u32", describe_json_value(value)));
        return static_cast<std::uint32_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return std::unexpected(
                fmt::format("invalid value: {}, expected u32", describe_json_value(value)));
        }
        return static_cast<std::uint32_t>(number);
    }
    return std::unexpected(invalid_type(value, "u32"));
}

ReadResult<std::string> required_string(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key, false);
    if (!member) return std::unexpected(missing_field(key));
    return read_string(*member);
}

ReadResult<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (!member) return std::optional<std::string>{};
    auto text = read_string(*member);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

ReadResult<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key) {
    const Json* member = find_member(object, key);
    if (!member) return std::optional<std::uint32_t>{};
    auto number = read_u32(*member);
    if (!number) return std::unexpected(number.error());
    return std::optional<std::uint32_t>{*number};
}

}  // namespace ai
