/*
 * Reads the "env" and timeout parameters shared by the process tools from a call's JSON input.
 * env_param turns the optional "env" object into name/value pairs in the order the JSON object
 * yields them. It rejects non-string values and names the child could not receive as given.
 * timeout_param falls back for anything but a positive finite number.
 */
#include "tools/run_process/process_params.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/debug_quoted.h"

namespace tools::run_process {

std::expected<EnvPairs, std::string> env_param(const nlohmann::json& input) {
    EnvPairs pairs;
    const auto found = input.find("env");
    // An absent "env" is not an error: it gives an empty list, meaning no overrides.
    if (found == input.end()) return pairs;
    const auto bad =
        std::unexpected(std::string("Parameter env must be an object with string values"));
    if (!found->is_object()) return bad;
    for (const auto& [name, value] : found->items()) {
        if (!value.is_string()) return bad;
        // The child would see another variable, or none, than the one named.
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
            return std::unexpected(fmt::format(
                "Parameter env has an invalid variable name: {} (names must be non-empty and "
                "contain no '=' or NUL)",
                platform::debug_quoted(name)));
        }
        pairs.emplace_back(name, value.get<std::string>());
    }
    return pairs;
}

double timeout_param(const nlohmann::json& input, std::string_view key, double fallback) {
    const auto found = input.find(key);
    // A missing key or a non-number, such as the string "30" or a boolean, falls back. So do 0,
    // negative values, NaN and infinity; a timeout of 0 with fallback 120 gives 120.
    if (found == input.end() || !found->is_number()) return fallback;
    const double seconds = found->get<double>();
    return std::isfinite(seconds) && seconds > 0 ? seconds : fallback;
}

}  // namespace tools::run_process
