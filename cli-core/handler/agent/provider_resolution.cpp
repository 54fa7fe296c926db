/*
 * Picks the provider settings and the system prompt for a request from its params. A string
 * "api_key" selects inline mode, built wholly from the params. Otherwise the configuration named
 * by "config_path" is opened and loaded on each call, and the provider comes from "provider_id" or
 * from the configuration's default model. The system prompt prefers a non-empty param, then the
 * configuration, then the built-in text.
 */
#include "cli-core/handler/agent/provider_resolution.h"

#include <nlohmann/json.hpp>

#include "cli-core/handler/request_params.h"
#include "config/config_store.h"
#include "config/default_prompt.h"

namespace cli_core::agent {

namespace {

using handler::RequestParams;

// A store that cannot be opened and a failed load both surface as a ConfigError, so callers handle
// a single error type.
std::expected<config::AppConfig, config::ConfigError> load_config(const RequestParams& params) {
    const auto store = config::open_config_store(params.text("config_path"));
    if (!store) return std::unexpected(store.error());
    return store->load();
}

ai::ProviderKind kind_of(config::ProviderType type) {
    switch (type) {
        case config::ProviderType::Anthropic: return ai::ProviderKind::Anthropic;
        case config::ProviderType::OpenAI: return ai::ProviderKind::OpenAI;
        case config::ProviderType::Google: return ai::ProviderKind::Google;
        case config::ProviderType::OpenAICompatible: return ai::ProviderKind::OpenAICompatible;
    }
    // Reached only for a value outside the four enumerators the switch names, so the function
    // still returns on every path.
    return ai::ProviderKind::Anthropic;
}

std::expected<ResolvedProvider, std::string> resolve_inline(const RequestParams& params,
                                                            std::string api_key) {
    std::optional<std::string> type = params.text("provider_type");
    // The checks run in order, so params holding only api_key fail with the provider_type message
    // even though model is missing too.
    if (!type) return std::unexpected("inline mode requires params.provider_type");
    std::optional<std::string> model = params.text("model");
    if (!model) return std::unexpected("inline mode requires params.model");
    std::optional<ai::ProviderKind> kind = ai::parse_provider_kind(*type);
    if (!kind) return std::unexpected("unknown provider_type: " + *type);
    // Inline mode never sets extra headers and takes its base URL only from the "base_url" param.
    ai::ProviderConfig settings{.api_key = std::move(api_key),
                                .model = *model,
                                .base_url = params.text("base_url"),
                                .extra_headers = std::nullopt,
                                .kind = *kind};
    return ResolvedProvider{std::move(settings), std::move(*model)};
}

std::expected<ResolvedProvider, std::string> resolve_configured(const RequestParams& params) {
    auto loaded = load_config(params);
    if (!loaded) return std::unexpected("failed to load config: " + loaded.error().message());
    const config::AppConfig& app = *loaded;
    std::optional<std::string> model = params.text("model");
    const config::ProviderConfig* provider = nullptr;
    // With an explicit provider_id, the first provider whose id equals it wins. A "model" param
    // overrides the model; without one the provider's first enabled model is used, and a provider
    // with none is an error.
    if (std::optional<std::string> id = params.text("provider_id")) {
        for (const auto& candidate : app.providers) {
            if (candidate.id == *id) {
                provider = &candidate;
                break;
            }
        }
        if (provider == nullptr) return std::unexpected("provider not found in config: " + *id);
        if (!model) {
            const config::ModelConfig* first = provider->first_enabled_model();
            if (first == nullptr) {
                return std::unexpected("no model specified and provider " + *id +
                                       " has no enabled models");
            }
            model = first->name;
        }
    } else {
        // Without provider_id, the configuration's default pair picks the provider and also the
        // model, unless "model" was given.
        auto chosen = app.default_model();
        if (!chosen) {
            return std::unexpected(
                std::string("no provider specified and no default provider configured"));
        }
        provider = chosen->first;
        if (!model) model = chosen->second->name;
    }
    // The same model text goes into the settings and into ResolvedProvider.model, which keeps the
    // two equal.
    return ResolvedProvider{config_provider_to_ai(*provider, *model), *model};
}

}  // namespace

std::expected<ResolvedProvider, std::string> resolve_provider_config(
    const std::optional<nlohmann::json>& params) {
    RequestParams reader(params);
    // Any string api_key switches to inline mode, and configured providers are then not consulted
    // at all.
    if (std::optional<std::string> api_key = reader.text("api_key")) {
        return resolve_inline(reader, std::move(*api_key));
    }
    return resolve_configured(reader);
}

ai::ProviderConfig config_provider_to_ai(const config::ProviderConfig& provider,
                                         std::string model) {
    std::optional<std::string> base_url;
    if (!provider.base_url.empty()) base_url = provider.base_url;
    return ai::ProviderConfig{.api_key = provider.api_key,
                              .model = std::move(model),
                              .base_url = std::move(base_url),
                              .extra_headers = std::nullopt,
                              .kind = kind_of(provider.type)};
}

std::string resolve_system_prompt(const std::optional<nlohmann::json>& params) {
    RequestParams reader(params);
    std::optional<std::string> prompt = reader.text("system_prompt");
    // An empty "system_prompt" string counts as absent and falls through to the configuration.
    if (prompt && !prompt->empty()) return std::move(*prompt);
    auto loaded = load_config(reader);
    // A configuration that cannot be opened or loaded yields the built-in prompt instead of an
    // error.
    if (!loaded) return std::string(config::kDefaultSystemPrompt);
    return loaded->system_prompt_text();
}

}  // namespace cli_core::agent
