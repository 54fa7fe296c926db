/*
 * Implements the configuration records: lookups, default resolution, and conversion to and from
 * the two external forms. One set of builder templates, parameterised by the object type and by
 * Form, produces both outputs. With nlohmann::json it gives the sorted-key JSON form, where some
 * absent values become null. With OrderedJson it gives the TOML document, where the order of
 * statements becomes the key order and absent values are dropped. Each reader is a static
 * RecordForm table that lists fields in declaration order, because array input is matched by
 * position. The table kChannelFields is shared by the writer, by ChannelsConfig::find and by the
 * channel reader, so the five slots keep one name list and one order.
 */
#include "config/app_config.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "config/default_prompt.h"
#include "platform/record_form.h"

namespace config {
namespace {

using platform::defaulted_field;
using platform::Json;
using platform::OrderedJson;
using platform::ReadResult;
using platform::RecordForm;
using platform::required_field;

// Indexed by the enum's underlying value, so this order must follow ProviderType: 0 is "anthropic"
// and 3 is "openai-compatible"; the reader matches names against the same table.
constexpr std::array<std::string_view, 4> kProviderTypeNames = {"anthropic", "openai", "google",
                                                                 "openai-compatible"};

// Which external form a record is written for: the two differ only in how absent
// optional values show.
enum class Form { Toml, Json };

// Writes `value` under `key` when present; in the JSON form an absent value is written
// as null when `null_in_json` says so.
template <class Object, class T>
void put_optional(Object& out, std::string_view key, const std::optional<T>& value, Form form,
                  bool null_in_json) {
    // In the TOML form an absent value is simply not written, since TOML has no null.
    if (value) {
        out[std::string(key)] = *value;
    } else if (form == Form::Json && null_in_json) {
        out[std::string(key)] = nullptr;
    }
}

template <class Object>
Object model_object(const ModelConfig& model, Form form) {
    Object out = Object::object();
    out["name"] = model.name;
    // The display name is left out when absent even in JSON, while the two counts below are
    // written as null there.
    put_optional(out, "display_name", model.display_name, form, false);
    out["enabled"] = model.enabled;
    put_optional(out, "context_window", model.context_window, form, true);
    put_optional(out, "max_output_tokens", model.max_output_tokens, form, true);
    // Capabilities are always written, as an empty array when there are none.
    out["capabilities"] = model.capabilities;
    return out;
}

template <class Object>
Object provider_object(const ProviderConfig& provider, Form form) {
    Object out = Object::object();
    out["id"] = provider.id;
    // The type is written by name, so it reads back through the same name table.
    out["type"] = provider_type_name(provider.type);
    out["api_key"] = provider.api_key;
    out["base_url"] = provider.base_url;
    Object models = Object::array();
    // Models keep their stored order in both forms.
    for (const ModelConfig& model : provider.models) models.push_back(model_object<Object>(model, form));
    out["models"] = std::move(models);
    return out;
}

template <class Object>
Object defaults_object(const DefaultSettings& defaults) {
    Object out = Object::object();
    out["provider"] = defaults.provider;
    out["model"] = defaults.model;
    return out;
}

template <class Object>
Object compaction_object(const CompactionSettings& compaction, Form form) {
    Object out = Object::object();
    out["enabled"] = compaction.enabled;
    // In the JSON form, every compaction option that is absent is written as null.
    put_optional(out, "provider", compaction.provider, form, true);
    put_optional(out, "model", compaction.model, form, true);
    put_optional(out, "reserve_tokens", compaction.reserve_tokens, form, true);
    put_optional(out, "keep_recent_tokens", compaction.keep_recent_tokens, form, true);
    return out;
}

// The channel slots in declaration order.
constexpr std::array kChannelFields = {defaulted_field("fiveg", &ChannelsConfig::fiveg),
                                       defaulted_field("whatsapp", &ChannelsConfig::whatsapp),
                                       defaulted_field("feishu", &ChannelsConfig::feishu),
                                       defaulted_field("wecom", &ChannelsConfig::wecom),
                                       defaulted_field("weixin", &ChannelsConfig::weixin)};

template <class Object>
Object channels_object(const ChannelsConfig& channels) {
    Object out = Object::object();
    for (const auto& field : kChannelFields) {
        // Each slot is read through its member pointer; an absent channel is left out entirely in
        // both forms, never written as null.
        const auto& value = channels.*field.member;
        // The channel's JSON value is copied as it is; its contents are not inspected.
        if (value) out[std::string(field.name)] = Object(*value);
    }
    return out;
}

template <class Object>
Object hooks_object(const HooksSettings& hooks) {
    Object state = Object::object();
    for (const auto& [key, entry] : hooks.state) {
        Object item = Object::object();
        // Only the choices actually made are written, so an entry with neither value becomes an
        // empty object.
        if (entry.enabled) item["enabled"] = *entry.enabled;
        if (entry.trusted_hash) item["trusted_hash"] = *entry.trusted_hash;
        // The std::map iterates in ascending key order, which fixes the order of hook entries in
        // the TOML output as well.
        state[key] = std::move(item);
    }
    Object out = Object::object();
    out["state"] = std::move(state);
    return out;
}

template <class Object>
Object config_object(const AppConfig& config, Form form) {
    // For OrderedJson, the order of the statements below is the order of keys in the written TOML.
    Object out = Object::object();
    put_optional(out, "language", config.language, form, false);
    put_optional(out, "system_prompt", config.system_prompt, form, false);
    put_optional(out, "system_prompt_extra", config.system_prompt_extra, form, false);
    Object providers = Object::array();
    for (const ProviderConfig& provider : config.providers) {
        providers.push_back(provider_object<Object>(provider, form));
    }
    out["providers"] = std::move(providers);
    out["defaults"] = defaults_object<Object>(config.defaults);
    out["compaction"] = compaction_object<Object>(config.compaction, form);
    // The channels table appears only when channels are set, and hooks only when at least one hook
    // has state.
    if (config.channels) out["channels"] = channels_object<Object>(*config.channels);
    put_optional(out, "skills_root", config.skills_root, form, false);
    if (!config.hooks.state.empty()) out["hooks"] = hooks_object<Object>(config.hooks);
    return out;
}

}  // namespace

std::string_view provider_type_name(ProviderType type) {
    // The enum value is used directly as the index into the name table.
    return kProviderTypeNames[static_cast<std::size_t>(type)];
}

std::optional<nlohmann::json>* ChannelsConfig::find(std::string_view name) {
    for (const auto& field : kChannelFields) {
        // Returns the address of the member in this object, so the caller can set or clear that
        // slot in place; names must match exactly.
        if (field.name == name) return &(this->*field.member);
    }
    return nullptr;
}

const ModelConfig* ProviderConfig::first_enabled_model() const {
    // The bool member pointer serves as the predicate, so the first model with enabled true is
    // found; the pointer is valid only until models changes.
    const auto found = std::ranges::find_if(models, &ModelConfig::enabled);
    return found == models.end() ? nullptr : &*found;
}

bool AppConfig::add_provider(ProviderConfig provider) {
    // A duplicate id is refused with false, and the list is left unchanged.
    if (get_provider(provider.id) != nullptr) return false;
    providers.push_back(std::move(provider));
    return true;
}

const ProviderConfig* AppConfig::get_provider(std::string_view id) const {
    // Exact byte comparison of ids; when several providers share an id, the first one wins.
    const auto found = std::ranges::find(providers, id, &ProviderConfig::id);
    return found == providers.end() ? nullptr : &*found;
}

ProviderConfig* AppConfig::get_provider_mut(std::string_view id) {
    const auto found = std::ranges::find(providers, id, &ProviderConfig::id);
    return found == providers.end() ? nullptr : &*found;
}

bool AppConfig::remove_provider(std::string_view id) {
    // erase_if returns how many were removed, so false means no provider had that id.
    return std::erase_if(providers, [id](const ProviderConfig& p) { return p.id == id; }) > 0;
}

std::optional<std::pair<const ProviderConfig*, const ModelConfig*>> AppConfig::default_model()
    const {
    const ProviderConfig* provider = nullptr;
    // A provider id that is set but names nothing gives nullopt; there is no fallback to the first
    // provider.
    if (!defaults.provider.empty()) {
        provider = get_provider(defaults.provider);
    } else if (!providers.empty()) {
        provider = &providers.front();
    }
    if (provider == nullptr) return std::nullopt;
    const ModelConfig* model = nullptr;
    // A named model is taken even if disabled; with no name, the first enabled one is chosen. For
    // example, models [m1 disabled, m2 enabled] give m2, and all disabled gives nullopt.
    if (!defaults.model.empty()) {
        const auto found = std::ranges::find(provider->models, defaults.model, &ModelConfig::name);
        if (found != provider->models.end()) model = &*found;
    } else {
        model = provider->first_enabled_model();
    }
    if (model == nullptr) return std::nullopt;
    return std::pair{provider, model};
}

std::string AppConfig::system_prompt_text() const {
    std::string prompt(kDefaultSystemPrompt);
    // An extra that is absent or empty adds nothing, not even the blank line.
    if (system_prompt_extra && !system_prompt_extra->empty()) {
        prompt += "\n\n";
        prompt += *system_prompt_extra;
    }
    return prompt;
}

// ---- Readers ----------------------------------------------------------------------

ReadResult<ProviderType> read_json(const Json& value, std::type_identity<ProviderType>) {
    // Names are looked up in the same table provider_type_name uses, so written names read back to
    // the same value.
    return platform::read_enum<ProviderType>(value, kProviderTypeNames);
}

ReadResult<ModelConfig> read_json(const Json& value, std::type_identity<ModelConfig>) {
    // Built once; the field order follows the struct so that array input maps by position.
    static constexpr RecordForm form{
        "struct ModelConfig",
        required_field("name", &ModelConfig::name),
        defaulted_field("display_name", &ModelConfig::display_name),
        defaulted_field("enabled", &ModelConfig::enabled),
        defaulted_field("context_window", &ModelConfig::context_window),
        defaulted_field("max_output_tokens", &ModelConfig::max_output_tokens),
        defaulted_field("capabilities", &ModelConfig::capabilities)};
    return form.read(value);
}

ReadResult<ProviderConfig> read_json(const Json& value, std::type_identity<ProviderConfig>) {
    // A provider without id or type fails to read; the other fields take their defaults.
    static constexpr RecordForm form{"struct ProviderConfig",
                                     required_field("id", &ProviderConfig::id),
                                     required_field("type", &ProviderConfig::type),
                                     defaulted_field("api_key", &ProviderConfig::api_key),
                                     defaulted_field("base_url", &ProviderConfig::base_url),
                                     defaulted_field("models", &ProviderConfig::models)};
    return form.read(value);
}

ReadResult<DefaultSettings> read_json(const Json& value, std::type_identity<DefaultSettings>) {
    static constexpr RecordForm form{"struct DefaultSettings",
                                     defaulted_field("provider", &DefaultSettings::provider),
                                     defaulted_field("model", &DefaultSettings::model)};
    return form.read(value);
}

ReadResult<CompactionSettings> read_json(const Json& value,
                                         std::type_identity<CompactionSettings>) {
    static constexpr RecordForm form{
        "struct CompactionSettings",
        defaulted_field("enabled", &CompactionSettings::enabled),
        defaulted_field("provider", &CompactionSettings::provider),
        defaulted_field("model", &CompactionSettings::model),
        defaulted_field("reserve_tokens", &CompactionSettings::reserve_tokens),
        defaulted_field("keep_recent_tokens", &CompactionSettings::keep_recent_tokens)};
    return form.read(value);
}

ReadResult<ChannelsConfig> read_json(const Json& value, std::type_identity<ChannelsConfig>) {
    // std::apply spreads the shared channel table into the form, so reading uses the same names
    // and order as writing and find.
    static constexpr auto form = std::apply(
        [](auto... fields) {
            return RecordForm{"struct ChannelsConfig", fields...};
        },
        kChannelFields);
    return form.read(value);
}

ReadResult<HookStateConfig> read_json(const Json& value, std::type_identity<HookStateConfig>) {
    static constexpr RecordForm form{
        "struct HookStateConfig", defaulted_field("enabled", &HookStateConfig::enabled),
        defaulted_field("trusted_hash", &HookStateConfig::trusted_hash)};
    return form.read(value);
}

ReadResult<HooksSettings> read_json(const Json& value, std::type_identity<HooksSettings>) {
    static constexpr RecordForm form{"struct HooksSettings",
                                     defaulted_field("state", &HooksSettings::state)};
    return form.read(value);
}

ReadResult<AppConfig> read_json(const Json& value, std::type_identity<AppConfig>) {
    // Every top-level field is defaulted, so no key is required here; required keys come only from
    // nested records, such as a provider's id and type.
    static constexpr RecordForm form{
        "struct AppConfig",
        defaulted_field("language", &AppConfig::language),
        defaulted_field("system_prompt", &AppConfig::system_prompt),
        defaulted_field("system_prompt_extra", &AppConfig::system_prompt_extra),
        defaulted_field("providers", &AppConfig::providers),
        defaulted_field("defaults", &AppConfig::defaults),
        defaulted_field("compaction", &AppConfig::compaction),
        defaulted_field("channels", &AppConfig::channels),
        defaulted_field("skills_root", &AppConfig::skills_root),
        defaulted_field("hooks", &AppConfig::hooks)};
    return form.read(value);
}

// ---- Writers ----------------------------------------------------------------------

void to_json(nlohmann::json& out, const ModelConfig& model) {
    // The JSON form: absent counts become null, and nlohmann::json keeps keys sorted whatever
    // order they were inserted in.
    out = model_object<Json>(model, Form::Json);
}
void to_json(nlohmann::json& out, const ProviderConfig& provider) {
    out = provider_object<Json>(provider, Form::Json);
}
void to_json(nlohmann::json& out, const DefaultSettings& defaults) {
    out = defaults_object<Json>(defaults);
}
// These overloads let nlohmann::json convert the records implicitly; nested models and providers
// are built by the templates directly, not through these overloads.
void to_json(nlohmann::json& out, const AppConfig& config) {
    out = config_object<Json>(config, Form::Json);
}

OrderedJson toml_document(const AppConfig& config) {
    // OrderedJson keeps insertion order, so the TOML document follows the builders' statement
    // order, with absent optionals dropped by Form::Toml.
    return config_object<OrderedJson>(config, Form::Toml);
}

}  // namespace config
