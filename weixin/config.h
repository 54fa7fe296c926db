// The channel configuration from the host's camelCase object, and the small field
// readers that the channel uses on iLink replies and request params.
//
// Nothing here fails: a missing, blank or mistyped value takes its default. White space
// is Unicode White_Space. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "weixin/types.h"

namespace weixin::config {

// The configuration from `value`: the defaults for a non-object, else each known
// camelCase key by its rule (unknown keys, and the snake_case written form, ignored).
WeixinConfig normalize_config_value(const platform::Json& value);

// The string under `key`, trimmed; "" when missing, not a string, or blank.
std::string string_field(const platform::Json& object, std::string_view key);

// Like string_field, but none instead of "".
std::optional<std::string> optional_string_field(const platform::Json& object,
                                                 std::string_view key);

// The string under `key`, trimmed and without any trailing "/" (possibly leaving "");
// `fallback` unchanged when missing, not a string, or blank.
std::string trimmed_url_field(const platform::Json& object, std::string_view key,
                              std::string_view fallback);

}  // namespace weixin::config
