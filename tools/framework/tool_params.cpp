/*
 * Reads tool parameters through the platform's JSON member readers and resolves path parameters
 * against a base directory, so every tool treats a missing or wrongly typed value alike.
 */
#include "tools/framework/tool_params.h"

#include <nlohmann/json.hpp>

#include "platform/json_member.h"
#include "tools/path_util.h"

namespace tools {

const std::string* string_param(const nlohmann::json& input, std::string_view key) {
    return platform::string_member(input, key);
}

std::optional<std::filesystem::path> path_param(const nlohmann::json& input,
                                                std::string_view key,
                                                const std::filesystem::path& base) {
    const std::string* text = string_param(input, key);
    if (text == nullptr) return std::nullopt;
    return path::resolve_path(*text, base);
}

std::filesystem::path directory_param(const nlohmann::json& input, std::string_view key,
                                      const std::filesystem::path& base) {
    // An absent or non-string value, for example {"path": 3}, yields base itself, so the caller
    // always receives a path.
    return path_param(input, key, base).value_or(base);
}

std::optional<std::uint64_t> count_param(const nlohmann::json& input, std::string_view key) {
    return platform::unsigned_member(input, key);
}

std::optional<bool> bool_param(const nlohmann::json& input, std::string_view key) {
    return platform::bool_member(input, key);
}

}  // namespace tools
