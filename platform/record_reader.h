// Reading typed values and records out of JSON values, failing with the reader's
// standard messages ("missing field `name`", "invalid type: integer `5`, expected a
// string", "invalid value: integer `-1`, expected u32", ...).
//
// A record is read from an object by field names (other keys ignored), or from an
// array holding its fields in declared order. Declare a reader for your type as a free
// function `read_json(const platform::Json&, std::type_identity<T>)` in the type's own
// namespace; `platform::read_value<T>` then finds it, also inside lists, maps and
// optionals:
//
//   struct ModelConfig { std::string name; std::optional<std::uint32_t> context_window;
//                        bool enabled = true; };
//
//   platform::ReadResult<ModelConfig> read_json(const platform::Json& value,
//                                               std::type_identity<ModelConfig>) {
//       static constexpr std::string_view fields[] = {"name", "context_window", "enabled"};
//       platform::RecordReader record(value, "struct ModelConfig", fields);
//       ModelConfig model;
//       record.required("name", model.name);
//       record.optional("context_window", model.context_window);
//       record.defaulted("enabled", model.enabled);
//       return record.finish(std::move(model));
//   }
//
//   auto models = platform::read_value<std::vector<ModelConfig>>(params["models"]);
//   if (!models) return invalid_params("invalid models: " + models.error());
//
// Repeated keys are gone once text is parsed into a value; refuse them while parsing
// (JsonParseOptions in platform/json_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace platform {

// A value read, or the reader's message for the first fault.
template <class T>
using ReadResult = std::expected<T, std::string>;

// ---- Messages -------------------------------------------------------------------

// What a value is, as the messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"" (quotes, backslashes and control characters
// escaped), "sequence", "map".
std::string describe_json_value(const Json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type_message(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "missing field `{field}`"
std::string missing_field_message(std::string_view field);
// "invalid length {length}, expected {expected}"
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "unknown variant `{given}`, expected `a`", "... expected `a` or `b`",
// "... expected one of `a`, `b`, `c`" (or "there are no variants").
std::string unknown_variant_message(std::string_view given,
                                    std::span<const std::string_view> variants);

// ---- Values ---------------------------------------------------------------------

// Built-in readers. Strings, booleans and numbers take only their own JSON kind; null
// is a type fault for all of them. Integers must be whole JSON integers within range
// (1.5 and 1e0 are floating point, -1 is out of range for an unsigned kind); doubles
// also take integers. Json takes any value as it is.
ReadResult<std::string> read_json(const Json& value, std::type_identity<std::string>);
ReadResult<bool> read_json(const Json& value, std::type_identity<bool>);
ReadResult<std::uint32_t> read_json(const Json& value, std::type_identity<std::uint32_t>);
ReadResult<std::uint64_t> read_json(const Json& value, std::type_identity<std::uint64_t>);
ReadResult<std::int32_t> read_json(const Json& value, std::type_identity<std::int32_t>);
ReadResult<std::int64_t> read_json(const Json& value, std::type_identity<std::int64_t>);
ReadResult<double> read_json(const Json& value, std::type_identity<double>);
ReadResult<float> read_json(const Json& value, std::type_identity<float>);
ReadResult<Json> read_json(const Json& value, std::type_identity<Json>);

// Null reads as none, anything else as T.
template <class T>
ReadResult<std::optional<T>> read_json(const Json& value, std::type_identity<std::optional<T>>);
// An array, element by element ("expected a sequence" otherwise).
template <class T>
ReadResult<std::vector<T>> read_json(const Json& value, std::type_identity<std::vector<T>>);
// An object, value by value in key order ("expected a map" otherwise).
template <class T, class Compare>
ReadResult<std::map<std::string, T, Compare>> read_json(
    const Json& value, std::type_identity<std::map<std::string, T, Compare>>);

// Reads `value` as T with the reader found for T.
template <class T>
ReadResult<T> read_value(const Json& value) {
    return read_json(value, std::type_identity<T>{});
}

// A unit variant by name: a string, or an object whose single key is the name and whose
// value is null. The index of the name in `names`, else "unknown variant ...",
// "invalid type: ..., expected string or map" or "invalid value: map, expected map with
// a single key".
ReadResult<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names);

// An enumeration whose values are 0, 1, ... in the order of `names`.
template <class E>
ReadResult<E> read_enum(const Json& value, std::span<const std::string_view> names) {
    auto index = read_variant(value, names);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

// The tag of an internally tagged union: `value` must be an object (else "invalid type:
// ..., expected {expecting}", e.g. "internally tagged enum Message") holding `tag_key`
// (else "missing field `role`") whose value is a string (else "..., expected variant
// identifier") naming one of `variants`. Read the variant's fields from the same object
// with a RecordReader; the tag key is simply not one of them.
ReadResult<std::size_t> read_tag(const Json& value, std::string_view tag_key,
                                 std::span<const std::string_view> variants,
                                 std::string_view expecting);

// ---- Records --------------------------------------------------------------------

// Reads one record. Construct it over the value with the record's name as messages
// expect it ("struct ProviderConfig") and every field name in declared order; then call
// one getter per field (in any order) and `finish`. Getters never fail on their own:
// the reader keeps the fault that the standard reader meets first (object form: wrong
// values in key order, then missing fields in declared order; array form: in element
// order), and `finish` returns it. Not a value: `value` and `fields` must outlive it.
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view expecting,
                 std::span<const std::string_view> fields);
    RecordReader(const Json&& value, std::string_view expecting,
                 std::span<const std::string_view> fields) = delete;

    // Must be there. Array form: a missing element is
    // "invalid length N, expected struct X with M elements".
    template <class T>
    void required(std::string_view field, T& out) {
        Slot slot = locate(field);
        if (slot.value == nullptr) {
            if (slot.index != none) report_missing(slot.index);
            return;
        }
        store(slot, read_value<T>(*slot.value), out);
    }

    // Absent or null: none. Array form: the element must still be there.
    template <class T>
    void optional(std::string_view field, std::optional<T>& out) {
        Slot slot = locate(field);
        if (slot.value == nullptr) {
            if (slot.index != none && form_ == Form::array) report_missing(slot.index);
            return;
        }
        store(slot, read_value<std::optional<T>>(*slot.value), out);
    }

    // Absent (also a missing trailing element of the array form): `out` keeps its
    // value. Null is read as T, so it is a fault unless T is an optional.
    template <class T>
    void defaulted(std::string_view field, T& out) {
        Slot slot = locate(field);
        if (slot.value != nullptr) store(slot, read_value<T>(*slot.value), out);
    }

    // The record, or the first fault.
    template <class T>
    ReadResult<T> finish(T record) {
        if (fault_) return std::unexpected(std::move(fault_->message));
        return record;
    }
    // Only the fault, for callers that fill their record in place.
    ReadResult<void> finish();

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    enum class Form { object, array, wrong };
    struct Slot {
        const Json* value;  // null when absent
        std::size_t index;  // the field's place in the declared order; none when unusable
    };
    struct Fault {
        int phase;             // earlier phases win
        std::string_view key;  // object form: the key, ordered as the object orders keys
        std::size_t index;     // declared index (missing fields) or element index (array form)
        std::string message;
    };

    Slot locate(std::string_view field) const;
    void report_missing(std::size_t index);
    void report_wrong_value(const Slot& slot, std::string message);
    void report(Fault fault);

    template <class T, class Out>
    void store(const Slot& slot, ReadResult<T>&& result, Out& out) {
        if (result) {
            out = std::move(*result);
        } else {
            report_wrong_value(slot, std::move(result.error()));
        }
    }

    const Json& value_;
    std::string_view expecting_;
    std::span<const std::string_view> fields_;
    Form form_;
    std::optional<Fault> fault_;
};

// ---- Access used by the templates above (defined with the full JSON header) ------

namespace json_access {
bool is_null(const Json& value);
bool is_array(const Json& value);
bool is_object(const Json& value);
std::size_t array_size(const Json& value);
const Json& array_element(const Json& value, std::size_t index);
// Calls visit(context, key, member) for each member in key order, stopping when it
// returns false.
void for_each_member(const Json& value, void* context,
                     bool (*visit)(void* context, const std::string& key, const Json& member));
}  // namespace json_access

template <class T>
ReadResult<std::optional<T>> read_json(const Json& value, std::type_identity<std::optional<T>>) {
    if (json_access::is_null(value)) return std::optional<T>();
    auto result = read_value<T>(value);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::optional<T>(std::move(*result));
}

template <class T>
ReadResult<std::vector<T>> read_json(const Json& value, std::type_identity<std::vector<T>>) {
    if (!json_access::is_array(value))
        return std::unexpected(invalid_type_message(value, "a sequence"));
    std::vector<T> elements;
    const std::size_t size = json_access::array_size(value);
    elements.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        auto element = read_value<T>(json_access::array_element(value, i));
        if (!element) return std::unexpected(std::move(element.error()));
        elements.push_back(std::move(*element));
    }
    return elements;
}

template <class T, class Compare>
ReadResult<std::map<std::string, T, Compare>> read_json(
    const Json& value, std::type_identity<std::map<std::string, T, Compare>>) {
    if (!json_access::is_object(value))
        return std::unexpected(invalid_type_message(value, "a map"));
    struct Context {
        std::map<std::string, T, Compare> members;
        std::optional<std::string> error;
    } context;
    json_access::for_each_member(value, &context,
                                 [](void* raw, const std::string& key, const Json& member) {
                                     auto& ctx = *static_cast<Context*>(raw);
                                     auto result = read_value<T>(member);
                                     if (!result) {
                                         ctx.error = std::move(result.error());
                                         return false;
                                     }
                                     ctx.members.emplace(key, std::move(*result));
                                     return true;
                                 });
    if (context.error) return std::unexpected(std::move(*context.error));
    return std::move(context.members);
}

}  // namespace platform
