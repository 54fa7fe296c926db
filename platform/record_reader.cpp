/*
 * Reads JSON values into C++ values and builds the messages for values that do not fit. The scalar
 * read_json overloads check the JSON type and, for integers, the target's range; read_variant and
 * read_tag turn a name into its index among the given variants. RecordReader reads a record either
 * from an object, by key, or from an array, by position in the field list. Of all the faults
 * reported, it keeps only the one ranking lowest by phase, key and index, and finish returns that
 * message.
 */
#include "platform/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>


namespace platform {
namespace {

// A string as the messages quote it: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// A double as the messages show it: its shortest round-trip digits in plain
// positional form, never with an exponent, and with ".0" when it has no fraction
// ("1.0", "100000000000000000000.0", "0.0000001").
std::string describe_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];  // the longest, 5e-324, takes 326 characters
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, written.ptr);
    // A whole value comes out of to_chars with no point, so 3.0 prints as "3" and becomes "3.0"
    // here.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

template <class Int>
ReadResult<Int> read_integer(const Json& value, std::string_view name) {
    using Limits = std::numeric_limits<Int>;
    // is_number_integer is also true for unsigned values, so this branch must come first;
    // otherwise a value above the int64 range would be read through the signed branch and wrap.
    // With u32, 4294967296 fails as "invalid value: integer `4294967296`, expected u32".
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(Limits::max())) return static_cast<Int>(number);
        return std::unexpected(invalid_value_message(fmt::format("integer `{}`", number), name));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // A negative number is compared with the signed minimum, which is 0 for unsigned targets,
        // so -1 fails for u32. A non-negative one is compared as unsigned, so the maximum of u64
        // is never converted to int64.
        const bool fits = number < 0 ? number >= static_cast<std::int64_t>(Limits::min())
                                     : static_cast<std::uint64_t>(number) <=
                                           static_cast<std::uint64_t>(Limits::max());
        if (fits) return static_cast<Int>(number);
        return std::unexpected(invalid_value_message(fmt::format("integer `{}`", number), name));
    }
    // Floats, strings and all other kinds fail on type: 1.5 read as i32 gives "invalid type:
    // floating point `1.5`, expected i32".
    return std::unexpected(invalid_type_message(value, name));
}

std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                     std::string_view name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

ReadResult<std::size_t> variant_index(std::span<const std::string_view> names,
                                      std::string_view given) {
    if (auto index = find_name(names, given)) return *index;
    return std::unexpected(unknown_variant_message(given, names));
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", describe_double(value.get<double>()));
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary: {
            // Only ever a date or time (platform/date_time_value.h).
            const auto& bytes = value.get_binary();
            return fmt::format("date-time `{}`", std::string(bytes.begin(), bytes.end()));
        }
        // Null and the parser's discarded marker both leave the switch and are described as
        // "null".
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    return "null";
}

std::string invalid_type_message(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string missing_field_message(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant_message(std::string_view given,
                                    std::span<const std::string_view> variants) {
    std::string message = fmt::format("unknown variant `{}`, ", given);
    // The wording depends on the count: with variants a, b and c and the given name x, the message
    // is "unknown variant `x`, expected one of `a`, `b`, `c`".
    switch (variants.size()) {
        case 0:
            return message + "there are no variants";
        case 1:
            return message + fmt::format("expected `{}`", variants[0]);
        case 2:
            return message + fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
        default:
            break;
    }
    message += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) message += ", ";
        message += fmt::format("`{}`", variants[i]);
    }
    return message;
}

ReadResult<std::string> read_json(const Json& value, std::type_identity<std::string>) {
    if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
    return value.get<std::string>();
}

ReadResult<bool> read_json(const Json& value, std::type_identity<bool>) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_message(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::uint32_t> read_json(const Json& value, std::type_identity<std::uint32_t>) {
    return read_integer<std::uint32_t>(value, "u32");
}

ReadResult<std::uint64_t> read_json(const Json& value, std::type_identity<std::uint64_t>) {
    return read_integer<std::uint64_t>(value, "u64");
}

ReadResult<std::int32_t> read_json(const Json& value, std::type_identity<std::int32_t>) {
    return read_integer<std::int32_t>(value, "i32");
}

ReadResult<std::int64_t> read_json(const Json& value, std::type_identity<std::int64_t>) {
    return read_integer<std::int64_t>(value, "i64");
}

ReadResult<double> read_json(const Json& value, std::type_identity<double>) {
    if (!value.is_number()) return std::unexpected(invalid_type_message(value, "f64"));
    return value.get<double>();
}

ReadResult<float> read_json(const Json& value, std::type_identity<float>) {
    if (!value.is_number()) return std::unexpected(invalid_type_message(value, "f32"));
    return static_cast<float>(value.get<double>());
}

// Any JSON value is taken as it stands, so this overload never fails.
ReadResult<Json> read_json(const Json& value, std::type_identity<Json>) { return value; }

ReadResult<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
    // A variant comes either as its bare name or as a one-key map whose value must be null, like
    // {"a": null}; any other value under a known name fails with "expected unit".
    if (value.is_string()) return variant_index(names, value.get_ref<const std::string&>());
    if (!value.is_object()) return std::unexpected(invalid_type_message(value, "string or map"));
    if (value.size() != 1) {
        return std::unexpected(invalid_value_message("map", "map with a single key"));
    }
    const auto member = value.begin();
    auto index = variant_index(names, member.key());
    // An unknown name is reported before its value is looked at, so {"x": 1} yields the
    // unknown-variant message.
    if (index && !member->is_null()) return std::unexpected(invalid_type_message(*member, "unit"));
    return index;
}

ReadResult<std::size_t> read_tag(const Json& value, std::string_view tag_key,
                                 std::span<const std::string_view> variants,
                                 std::string_view expecting) {
    // The tag must be a string member of an object. A missing tag is reported as a missing field
    // named by the tag key, and a known tag yields its index among `variants`.
    if (!value.is_object()) return std::unexpected(invalid_type_message(value, expecting));
    const auto tag = value.find(tag_key);
    if (tag == value.end()) return std::unexpected(missing_field_message(tag_key));
    if (!tag->is_string()) {
        return std::unexpected(invalid_type_message(*tag, "variant identifier"));
    }
    return variant_index(variants, tag->get_ref<const std::string&>());
}

RecordReader::RecordReader(const Json& value, std::string_view expecting,
                           std::span<const std::string_view> fields)
    : value_(value), expecting_(expecting), fields_(fields) {
    // An array longer than the field list is reported at phase 1, so a wrong or missing element
    // (phase 0) still outranks it. A value that is neither an object nor an array is reported at
    // phase -1 and outranks everything.
    if (value.is_object()) {
        form_ = Form::object;
    } else if (value.is_array()) {
        form_ = Form::array;
        if (value.size() > fields.size()) {
            report({1, {}, 0, invalid_length_message(value.size(), "fewer elements in array")});
        }
    } else {
        form_ = Form::wrong;
        report({-1, {}, 0, invalid_type_message(value, expecting)});
    }
}

RecordReader::Slot RecordReader::locate(std::string_view field) const {
    const auto index = find_name(fields_, field);
    assert(index && "the field must be among the record's fields");
    // A name not in the field list, or any field when the value is neither an object nor an array,
    // gives no element and the index `none`.
    if (!index || form_ == Form::wrong) return {nullptr, none};
    if (form_ == Form::array) {
        // In the array form a field is found by its declared position, so an array shorter than
        // the list leaves the later fields absent.
        return {*index < value_.size() ? &value_[*index] : nullptr, *index};
    }
    const auto member = value_.find(field);
    return {member == value_.end() ? nullptr : &*member, *index};
}

// An absent field in an object is a missing-field fault at phase 1. In an array, the array ended
// before the field; this is reported at phase 0 with the field's index as the length. With three
// fields and a one-element array, field 1 gives "invalid length 1, expected <expecting> with 3
// elements".
void RecordReader::report_missing(std::size_t index) {
    if (form_ == Form::object) {
        report({1, {}, index, missing_field_message(fields_[index])});
        return;
    }
    const std::size_t count = fields_.size();
    report({0,
            {},
            index,
            invalid_length_message(index, fmt::format("{} with {} element{}", expecting_, count,
                                                      count == 1 ? "" : "s"))});
}

// A wrong value ranks at phase 0: by the field's key in an object, by its position in an array.
void RecordReader::report_wrong_value(const Slot& slot, std::string message) {
    if (form_ == Form::object) {
        report({0, fields_[slot.index], 0, std::move(message)});
    } else {
        report({0, {}, slot.index, std::move(message)});
    }
}

void RecordReader::report(Fault fault) {
    // The fault kept is the least by phase, then key, then index, and a tie keeps the earlier one.
    // In an object, wrong values therefore beat missing fields, and among wrong values the
    // lexicographically first key wins; missing fields go by declared order.
    const auto rank = [](const Fault& f) { return std::tie(f.phase, f.key, f.index); };
    if (!fault_ || rank(fault) < rank(*fault_)) fault_ = std::move(fault);
}

ReadResult<void> RecordReader::finish() {
    // Only the one kept fault's message is returned, whatever else was reported.
    if (fault_) return std::unexpected(std::move(fault_->message));
    return {};
}

namespace json_access {

bool is_null(const Json& value) { return value.is_null(); }
bool is_array(const Json& value) { return value.is_array(); }
bool is_object(const Json& value) { return value.is_object(); }
std::size_t array_size(const Json& value) { return value.size(); }
const Json& array_element(const Json& value, std::size_t index) { return value[index]; }

void for_each_member(const Json& value, void* context,
                     bool (*visit)(void* context, const std::string& key, const Json& member)) {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!visit(context, key, member)) return;
    }
}

}  // namespace json_access
}  // namespace platform
