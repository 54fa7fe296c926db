// Loose reading of a JSON object's members, for input whose every member is optional:
// a value that is not an object has no members, and a member of the wrong JSON kind
// counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace platform {

// The member under `key` when `object` is an object holding it; null otherwise.
const Json* json_member(const Json& object, std::string_view key);

// The text under `key` when `object` is an object holding a JSON string there; null
// otherwise. Points into `object`.
const std::string* string_member(const Json& object, std::string_view key);

// `string_member`'s text, or `fallback` when there is none.
std::string string_member_or(const Json& object, std::string_view key, std::string_view fallback);

// The boolean under `key`; none for any other kind (the string "true" included).
std::optional<bool> bool_member(const Json& object, std::string_view key);

// The number under `key` when it is a JSON integer that is not negative (5.0, 1e2, -3
// and "10" are none).
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key);

}  // namespace platform
