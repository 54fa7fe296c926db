// Reading request parameters by exact key, as the config, hooks and skills methods do:
// params that are absent or not an object hold no keys, and a value of another JSON
// kind than the one asked for counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli-core/protocol.h"

namespace cli_core::handler {

// The value under `key`, whatever its kind (null included), or null when absent.
const nlohmann::json* param(const Request& request, std::string_view key);

// The value under `key` when it is a JSON string.
std::optional<std::string> string_param(const Request& request, std::string_view key);

// The value under `key` when it is a JSON boolean.
std::optional<bool> bool_param(const Request& request, std::string_view key);

// -2 "missing params" or "missing params.<key>".
Response missing_params(Request& request);
Response missing_param(Request& request, std::string_view key);

}  // namespace cli_core::handler
