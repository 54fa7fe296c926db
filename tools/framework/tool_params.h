// Reading a tool call's parameters the way every built-in tool does: a value of
// the wrong JSON kind counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The text under `key` when `input` is an object holding a JSON string there;
// null otherwise. Points into `input`.
const std::string* string_param(const nlohmann::json& input, std::string_view key);

// The string under `key` resolved against `base` (an absolute path unchanged,
// any other joined to `base`); none when there is no such string.
std::optional<std::filesystem::path> path_param(const nlohmann::json& input,
                                                std::string_view key,
                                                const std::filesystem::path& base);

// `path_param`, or `base` itself when there is no such string.
std::filesystem::path directory_param(const nlohmann::json& input, std::string_view key,
                                      const std::filesystem::path& base);

// The number under `key` when it is a JSON integer that is not negative (5.0,
// 1e2, -3 and "10" are none).
std::optional<std::uint64_t> count_param(const nlohmann::json& input, std::string_view key);

// The boolean under `key`; none for any other kind (the string "true" included).
std::optional<bool> bool_param(const nlohmann::json& input, std::string_view key);

}  // namespace tools
