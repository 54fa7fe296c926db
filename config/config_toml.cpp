#include "config/config_toml.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <toml++/toml.h>

#include "config/toml_writer.h"

namespace config {
namespace {

using platform::Json;

Json to_json_value(const toml::node& node) {
    if (const toml::table* table = node.as_table()) {
        Json object = Json::object();
        for (const auto& [key, member] : *table) object[std::string(key.str())] = to_json_value(member);
        return object;
    }
    if (const toml::array* array = node.as_array()) {
        Json list = Json::array();
        for (const toml::node& element : *array) list.push_back(to_json_value(element));
        return list;
    }
    if (const auto* text = node.as_string()) return text->get();
    if (const auto* integer = node.as_integer()) return integer->get();
    if (const auto* number = node.as_floating_point()) return number->get();
    if (const auto* boolean = node.as_boolean()) return boolean->get();
    // Dates and times become their TOML text.
    std::ostringstream text;
    node.visit([&text](const auto& value) { text << value; });
    return text.str();
}

template <class T>
bool reads_as(const toml::node& node) {
    return platform::read_value<T>(to_json_value(node)).has_value();
}

// Where a record fault lies: the innermost record table that fails on its own, else
// the document's start.
toml::source_position fault_position(const toml::table& root) {
    if (const toml::array* providers = root["providers"].as_array()) {
        for (const toml::node& provider : *providers) {
            if (const toml::table* table = provider.as_table()) {
                if (const toml::array* models = (*table)["models"].as_array()) {
                    for (const toml::node& model : *models) {
                        if (!reads_as<ModelConfig>(model)) return model.source().begin;
                    }
                }
            }
            if (!reads_as<ProviderConfig>(provider)) return provider.source().begin;
        }
    }
    if (const toml::table* hooks = root["hooks"].as_table()) {
        if (const toml::table* state = (*hooks)["state"].as_table()) {
            for (const auto& [key, entry] : *state) {
                if (!reads_as<HookStateConfig>(entry)) return entry.source().begin;
            }
        }
    }
    for (const auto& [key, member] : root) {
        Json alone = Json::object();
        alone[std::string(key.str())] = to_json_value(member);
        if (!platform::read_value<AppConfig>(alone)) return member.source().begin;
    }
    return toml::source_position{1, 1};
}

std::string report(const toml::source_position& where, std::string_view fault) {
    return fmt::format("TOML parse error at line {}, column {}: {}", where.line, where.column,
                       fault);
}

}  // namespace

std::expected<AppConfig, std::string> parse_config_toml(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(report(error.source().begin, error.description()));
    }
    auto config = platform::read_value<AppConfig>(to_json_value(root));
    if (!config) return std::unexpected(report(fault_position(root), config.error()));
    return std::move(*config);
}

std::expected<std::string, std::string> write_config_toml(const AppConfig& config) {
    return write_toml(toml_document(config));
}

}  // namespace config
