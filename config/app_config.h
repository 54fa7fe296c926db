// The user configuration: one tree of plain records rooted at `AppConfig`.
//
// Two external forms carry the same records and keys: the TOML form of "config.toml"
// (read and written only by `ConfigStore`) and the JSON form of the config.* requests.
// Every request loads its own copy; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>  // channel values are held by value
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/record_reader.h"

namespace config {

enum class ProviderType { Anthropic, OpenAI, Google, OpenAICompatible };

// "anthropic", "openai", "google", "openai-compatible".
std::string_view provider_type_name(ProviderType type);

struct ModelConfig {
    std::string name;
    std::optional<std::string> display_name;
    bool enabled = true;
    std::optional<std::uint32_t> context_window;
    std::optional<std::uint32_t> max_output_tokens;
    std::vector<std::string> capabilities;
};

struct ProviderConfig {
    std::string id;
    ProviderType type = ProviderType::Anthropic;
    std::string api_key;
    std::string base_url;
    std::vector<ModelConfig> models;

    // The first model whose `enabled` is true, or null.
    const ModelConfig* first_enabled_model() const;
};

// The default provider id and model name; empty when none is chosen.
struct DefaultSettings {
    std::string provider;
    std::string model;
};

struct CompactionSettings {
    bool enabled = true;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::uint32_t> reserve_tokens;
    std::optional<std::uint32_t> keep_recent_tokens;
};

// Free-form settings of the messaging channels; nothing here looks inside them.
struct ChannelsConfig {
    std::optional<nlohmann::json> fiveg;
    std::optional<nlohmann::json> whatsapp;
    std::optional<nlohmann::json> feishu;
    std::optional<nlohmann::json> wecom;
    std::optional<nlohmann::json> weixin;

    // The channel of that exact name ("fiveg", "whatsapp", "feishu", "wecom",
    // "weixin"), or null for any other name.
    std::optional<nlohmann::json>* find(std::string_view name);
};

// The persisted state of one hook; absent values mean no choice was made.
struct HookStateConfig {
    std::optional<bool> enabled;
    std::optional<std::string> trusted_hash;
};

struct HooksSettings {
    std::map<std::string, HookStateConfig> state;  // by hook key, ascending byte order
};

struct AppConfig {
    std::optional<std::string> language;
    std::optional<std::string> system_prompt;
    std::optional<std::string> system_prompt_extra;
    std::vector<ProviderConfig> providers;
    DefaultSettings defaults;
    CompactionSettings compaction;
    std::optional<ChannelsConfig> channels;
    std::optional<std::string> skills_root;
    HooksSettings hooks;

    // Appends `provider` unless one with the same id (byte for byte) is present.
    bool add_provider(ProviderConfig provider);
    // The first provider with that id, or null.
    const ProviderConfig* get_provider(std::string_view id) const;
    ProviderConfig* get_provider_mut(std::string_view id);
    // Removes every provider with that id; whether any was removed.
    bool remove_provider(std::string_view id);
    // The default provider and model: `defaults` when set (no fallback when they name
    // nothing), else the first provider and its first enabled model.
    std::optional<std::pair<const ProviderConfig*, const ModelConfig*>> default_model() const;
    // The built-in default prompt, then "\n\n" and `system_prompt_extra` when that is
    // present and not empty. `system_prompt` is not consulted.
    std::string system_prompt_text() const;
};

// ---- JSON form -------------------------------------------------------------------
// Readers take an object by field names or an array in declaration order (missing
// trailing values take their defaults); unknown keys are skipped; null reads as absent
// for optional keys and is a type fault elsewhere.

platform::ReadResult<ProviderType> read_json(const platform::Json& value,
                                             std::type_identity<ProviderType>);
platform::ReadResult<ModelConfig> read_json(const platform::Json& value,
                                            std::type_identity<ModelConfig>);
platform::ReadResult<ProviderConfig> read_json(const platform::Json& value,
                                               std::type_identity<ProviderConfig>);
platform::ReadResult<DefaultSettings> read_json(const platform::Json& value,
                                                std::type_identity<DefaultSettings>);
platform::ReadResult<CompactionSettings> read_json(const platform::Json& value,
                                                   std::type_identity<CompactionSettings>);
platform::ReadResult<ChannelsConfig> read_json(const platform::Json& value,
                                               std::type_identity<ChannelsConfig>);
platform::ReadResult<HookStateConfig> read_json(const platform::Json& value,
                                                std::type_identity<HookStateConfig>);
platform::ReadResult<HooksSettings> read_json(const platform::Json& value,
                                              std::type_identity<HooksSettings>);
platform::ReadResult<AppConfig> read_json(const platform::Json& value,
                                          std::type_identity<AppConfig>);

// The JSON forms (keys sorted). Optional counts and compaction texts are written as
// null when absent; every other absent optional is left out, and `hooks` is left out
// while its state map is empty. Never fail.
void to_json(nlohmann::json& out, const ModelConfig& model);
void to_json(nlohmann::json& out, const ProviderConfig& provider);
void to_json(nlohmann::json& out, const DefaultSettings& defaults);
void to_json(nlohmann::json& out, const AppConfig& config);

// ---- TOML form ---------------------------------------------------------------------

// The document to write as TOML: keys in declaration order, absent optionals and an
// empty hook-state map left out. Channel values are copied as they are (a null inside
// one is refused by the TOML writer).
platform::OrderedJson toml_document(const AppConfig& config);

}  // namespace config
