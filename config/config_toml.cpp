#include "config/config_toml.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "config/toml_writer.h"
#include "platform/date_time_value.h"

namespace config {
namespace {

using platform::Json;

// How dates and times are taken in: as their TOML text inside the free-form channel
// values, elsewhere as a value that no typed reader takes, so that one where a record
// expects text is an error and not that text.
enum class DateTimes { as_text, refused };

Json to_json_value(const toml::node& node, DateTimes date_times) {
    if (const toml::table* table = node.as_table()) {
        Json object = Json::object();
        for (const auto& [key, member] : *table)
            object[std::string(key.str())] = to_json_value(member, date_times);
        return object;
    }
    if (const toml::array* array = node.as_array()) {
        Json list = Json::array();
        for (const toml::node& element : *array) list.push_back(to_json_value(element, date_times));
        return list;
    }
    if (const auto* text = node.as_string()) return text->get();
    if (const auto* integer = node.as_integer()) return integer->get();
    if (const auto* number = node.as_floating_point()) return number->get();
    if (const auto* boolean = node.as_boolean()) return boolean->get();
    std::ostringstream text;
    node.visit([&text](const auto& value) { text << value; });
    if (date_times == DateTimes::as_text) return text.str();
    return platform::date_time_value(text.str());
}

// A provider type may be a table whose one key names it; its empty value, null in the
// JSON form, is an empty table or array in TOML.
void take_empty_type_values_as_null(Json& document) {
    const auto providers = document.find("providers");
    if (providers == document.end() || !providers->is_array()) return;
    for (Json& provider : *providers) {
        Json* type = nullptr;
        if (provider.is_object() && provider.contains("type")) {
            type = &provider["type"];
        } else if (provider.is_array() && provider.size() > 1) {
            type = &provider[1];  // the array form: id, type, ...
        }
        if (type == nullptr || !type->is_object() || type->size() != 1) continue;
        Json& value = type->begin().value();
        if ((value.is_object() || value.is_array()) && value.empty()) value = nullptr;
    }
}

// The document as the value that the record readers read.
Json document_value(const toml::table& root) {
    Json document = Json::object();
    for (const auto& [key, member] : root) {
        const bool free_form = key.str() == "channels" && member.is_table();
        document[std::string(key.str())] =
            to_json_value(member, free_form ? DateTimes::as_text : DateTimes::refused);
    }
    take_empty_type_values_as_null(document);
    return document;
}

template <class T>
bool reads_as(const Json& value) {
    return platform::read_value<T>(value).has_value();
}

// Where a record fault lies: the innermost record table that fails on its own, else
// the document's start. `document` is `root` as document_value made it.
toml::source_position fault_position(const toml::table& root, const Json& document) {
    if (const toml::array* providers = root["providers"].as_array()) {
        const Json& provider_values = document.at("providers");
        for (std::size_t i = 0; i < providers->size(); ++i) {
            const toml::node& provider = *providers->get(i);
            const Json& provider_value = provider_values.at(i);
            const toml::table* table = provider.as_table();
            if (const toml::array* models = table ? (*table)["models"].as_array() : nullptr) {
                for (std::size_t j = 0; j < models->size(); ++j) {
                    if (!reads_as<ModelConfig>(provider_value.at("models").at(j)))
                        return models->get(j)->source().begin;
                }
            }
            if (!reads_as<ProviderConfig>(provider_value)) return provider.source().begin;
        }
    }
    if (const toml::table* hooks = root["hooks"].as_table()) {
        if (const toml::table* state = (*hooks)["state"].as_table()) {
            for (const auto& [key, entry] : *state) {
                const Json& value = document.at("hooks").at("state").at(std::string(key.str()));
                if (!reads_as<HookStateConfig>(value)) return entry.source().begin;
            }
        }
    }
    for (const auto& [key, member] : root) {
        Json alone = Json::object();
        alone[std::string(key.str())] = document.at(std::string(key.str()));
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
    const Json document = document_value(root);
    auto config = platform::read_value<AppConfig>(document);
    if (!config) return std::unexpected(report(fault_position(root, document), config.error()));
    return std::move(*config);
}

std::expected<std::string, std::string> write_config_toml(const AppConfig& config) {
    return write_toml(toml_document(config));
}

}  // namespace config
