#include "tools/framework/tool_params.h"

#include <nlohmann/json.hpp>

#include "tools/path_util.h"

namespace tools {
namespace {

const nlohmann::json* member(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

}  // namespace

const std::string* string_param(const nlohmann::json& input, std::string_view key) {
    const nlohmann::json* value = member(input, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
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
    return path_param(input, key, base).value_or(base);
}

std::optional<std::uint64_t> count_param(const nlohmann::json& input, std::string_view key) {
    const nlohmann::json* value = member(input, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<bool> bool_param(const nlohmann::json& input, std::string_view key) {
    const nlohmann::json* value = member(input, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace tools
