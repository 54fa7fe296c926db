// Small helpers over the platform record reader for the model's records and the
// services' wire records, whose readers are written by hand (tagged and untagged
// unions, fields that count null as absent).
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/record_reader.h"

// Assigns the value of a ReadResult expression to `target`, or returns its failure
// from the enclosing function.
#define AI_READ(target, expression)                                  \
    do {                                                             \
        auto ai_result_ = (expression);                              \
        if (!ai_result_) return std::unexpected(ai_result_.error()); \
        target = std::move(*ai_result_);                             \
    } while (false)

namespace ai {

using platform::Json;
using platform::ReadResult;

std::string invalid_type(const Json& found, std::string_view expected);
std::string missing_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a` or `b`").
std::string unknown_variant(std::string_view found,
                            std::initializer_list<std::string_view> accepted);

// The member `key` of an object, or nullptr; a null member counts as absent when
// `null_is_absent` holds.
const Json* find_member(const Json& object, std::string_view key, bool null_is_absent = true);

// The object member `key`, or nullptr when it is absent or null; another kind of value
// fails as an invalid type expecting "struct {record}".
ReadResult<const Json*> optional_object(const Json& object, std::string_view key,
                                        std::string_view record);
// The same, but an absent member fails as a missing field and null as an invalid type.
ReadResult<const Json*> required_object(const Json& object, std::string_view key,
                                        std::string_view record);
// The array member `key`, or nullptr when it is absent or null ("expected a sequence").
ReadResult<const Json*> optional_array(const Json& object, std::string_view key);

ReadResult<std::string> read_string(const Json& value);
ReadResult<bool> read_bool(const Json& value);
// A JSON integer from 0 to 4294967295; fractions and exponents are refused.
ReadResult<std::uint32_t> read_u32(const Json& value);

// The required string member `key` of `object`.
ReadResult<std::string> required_string(const Json& object, std::string_view key);
// An optional string member; absent or null gives nullopt.
ReadResult<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
ReadResult<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key);

}  // namespace ai
