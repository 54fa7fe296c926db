// Reading and writing `AppConfig` in its TOML form, the content of "config.toml".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace config {

// Reads the TOML form. An empty text gives the defaults. The error is a one-line
// report "TOML parse error at line L, column C: <fault>", where the fault is the TOML
// syntax fault or the record reader's message ("missing field `id`", ...), placed at
// the innermost table that holds it. A date or time is a fault wherever a record
// expects a value; inside a channel value it is kept as its TOML text. A provider
// `type` given as a one-key table may hold an empty table or array as its value.
[[nodiscard]] std::expected<AppConfig, std::string> parse_config_toml(std::string_view text);

// Writes the TOML form in declaration order. Fails only when a channel value holds
// something TOML cannot (a null).
[[nodiscard]] std::expected<std::string, std::string> write_config_toml(const AppConfig& config);

}  // namespace config
