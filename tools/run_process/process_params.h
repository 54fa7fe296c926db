// Parameters the process tools read alike: the environment overrides and the
// timeout.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "tools/run_process/output_shaping.h"

namespace tools::run_process {

// The "env" object's pairs in ascending byte order of their names; none when absent.
// The error is "Parameter env must be an object with string values", or one naming a
// variable name that is empty or holds "=" or NUL.
[[nodiscard]] std::expected<EnvPairs, std::string> env_param(const nlohmann::json& input);

// A positive finite number under `key`, else `fallback`.
double timeout_param(const nlohmann::json& input, std::string_view key, double fallback);

}  // namespace tools::run_process
