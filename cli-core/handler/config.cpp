/*
 * Answers the "config.*" request methods by looking up the method name in a fixed table. Reads
 * open the store from "config_path" and load it. Edits go through change_config, which holds the
 * lock from lock_config_writes from load through save. Bad params answer with the invalid-request
 * code. Store failures answer with the handling-failed code, carrying the ConfigError message.
 */
#include "cli-core/handler/config.h"

#include <array>
#include <expected>

#include "cli-core/handler/request_params.h"
#include "config/config_store.h"
#include "config/default_prompt.h"

namespace cli_core::handler::config_methods {
namespace {

using ::config::AppConfig;
using ::config::ConfigStore;
using nlohmann::json;

// An absent text becomes JSON null, so the getters answer null rather than failing.
json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// A missing "config_path" param is passed on to open_config_store as absent.
std::expected<ConfigStore, ::config::ConfigError> store_for(const Request& request) {
    return ::config::open_config_store(RequestParams(request.params).text("config_path"));
}

Response config_failure(Request& request, const ::config::ConfigError& error) {
    return Response::err(std::move(request.id), kHandlingFailed, error.message());
}

Response refused(Request& request, std::string message) {
    return Response::err(std::move(request.id), kInvalidRequest, message);
}

// Loads, lets `change` edit the configuration or refuse (by returning a response), saves,
// and answers with `answer` of the changed configuration; all under the write lock.
template <class Change, class Answer>
Response change_config(Request& request, Change&& change, Answer&& answer) {
    const auto store = store_for(request);
    if (!store) return config_failure(request, store.error());
    // The lock is taken before load, so load, change and save all happen under it. A refusal
    // returns before save, leaving the file untouched.
    const auto lock = ::config::lock_config_writes();
    auto config = store->load();
    if (!config) return config_failure(request, config.error());
    if (std::optional<Response> refusal = change(*config)) return std::move(*refusal);
    if (auto saved = store->save(*config); !saved) return config_failure(request, saved.error());
    return Response::ok(std::move(request.id), answer(*config));
}

// Loads and answers with `answer` of the configuration, or its refusal.
template <class Answer>
Response read_config(Request& request, Answer&& answer) {
    const auto store = store_for(request);
    if (!store) return config_failure(request, store.error());
    auto config = store->load();
    if (!config) return config_failure(request, config.error());
    // answer can refuse with a ready-made response, such as an unknown channel, which is returned
    // as it is instead of an ok.
    std::expected<json, Response> result = answer(*config);
    if (!result) return std::move(result.error());
    return Response::ok(std::move(request.id), std::move(*result));
}

// Sets one optional text of the configuration from a required string param.
Response set_text(Request& request, std::string_view key, std::optional<std::string> AppConfig::*field) {
    // Only a string value counts. A missing or non-string key gets the missing-param answer, and
    // the store is never opened.
    const auto value = RequestParams(request.params).text(key);
    if (!value) return missing_param(request, key);
    return change_config(
        request, [&](AppConfig& config) -> std::optional<Response> {
            // The text is stored even when empty, and the reply echoes the value that was set.
            config.*field = *value;
            return std::nullopt;
        },
        [&](const AppConfig&) { return json(*value); });
}

Response get_text(Request& request, std::optional<std::string> AppConfig::*field) {
    return read_config(request, [field](const AppConfig& config) -> std::expected<json, Response> {
        return optional_text(config.*field);
    });
}

Response cmd_load(Request request) {
    return read_config(request, [](const AppConfig& config) -> std::expected<json, Response> {
        return json(config);
    });
}

Response cmd_save(Request request) {
    // config.save does not load first: the given object becomes the whole configuration.
    if (!request.params) return missing_params(request);
    const json* given = RequestParams(request.params).find("config");
    if (given == nullptr) return missing_param(request, "config");
    auto config = platform::read_value<AppConfig>(*given);
    // A value that does not read as AppConfig is refused, with the reader's error appended, before
    // any store is opened.
    if (!config) return refused(request, "invalid config: " + config.error());
    const auto store = store_for(request);
    if (!store) return config_failure(request, store.error());
    // The write lock still guards this save even though nothing is loaded.
    const auto lock = ::config::lock_config_writes();
    if (auto saved = store->save(*config); !saved) return config_failure(request, saved.error());
    return Response::ok(std::move(request.id), "ok");
}

Response cmd_path(Request request) {
    const auto store = store_for(request);
    if (!store) return config_failure(request, store.error());
    // Reports the store's path without loading the configuration.
    return Response::ok(std::move(request.id), store->path().string());
}

Response cmd_get_default(Request request) {
    return read_config(request, [](const AppConfig& config) -> std::expected<json, Response> {
        return json(config.defaults);
    });
}

Response cmd_set_default(Request request) {
    const RequestParams params(request.params);
    if (!request.params) return missing_params(request);
    const auto provider = params.text("provider");
    const auto model = params.text("model");
    // provider and model are each set only when given as strings. With neither, the file is still
    // saved and the defaults come back unchanged.
    return change_config(
        request,
        [&](AppConfig& config) -> std::optional<Response> {
            if (provider) config.defaults.provider = *provider;
            if (model) config.defaults.model = *model;
            return std::nullopt;
        },
        [](const AppConfig& config) { return json(config.defaults); });
}

Response unknown_channel(Request& request, const std::string& name) {
    return refused(request, "unknown channel: " + name);
}

Response cmd_get_channel(Request request) {
    const auto name = RequestParams(request.params).text("name");
    if (!name) return missing_param(request, "name");
    return read_config(request, [&](const AppConfig& config) -> std::expected<json, Response> {
        ::config::ChannelsConfig channels = config.channels.value_or(::config::ChannelsConfig{});
        const std::optional<json>* channel = channels.find(*name);
        if (channel == nullptr) return std::unexpected(unknown_channel(request, *name));
        return channel->value_or(json(nullptr));
    });
}

Response cmd_set_channel(Request request) {
    const RequestParams params(request.params);
    if (!request.params) return missing_params(request);
    const auto name = params.text("name");
    if (!name) return missing_param(request, "name");
    const json* value = params.find("config");
    if (value == nullptr) return missing_param(request, "config");
    return change_config(
        request,
        [&](AppConfig& config) -> std::optional<Response> {
            // Valid names are checked against a default ChannelsConfig, so which names are
            // accepted does not depend on what the file holds.
            if (::config::ChannelsConfig{}.find(*name) == nullptr) {
                return unknown_channel(request, *name);
            }
            // The channels section is created on first write, then the found slot is overwritten
            // with the given JSON as it stands.
            if (!config.channels) config.channels.emplace();
            *config.channels->find(*name) = *value;
            return std::nullopt;
        },
        [](const AppConfig&) { return json("ok"); });
}

// The text getters and setters share get_text and set_text. Each setter names the param it reads:
// "prompt", "language" or "path".
Response cmd_get_system_prompt(Request request) { return get_text(request, &AppConfig::system_prompt); }
Response cmd_set_system_prompt(Request request) {
    return set_text(request, "prompt", &AppConfig::system_prompt);
}
Response cmd_get_language(Request request) { return get_text(request, &AppConfig::language); }
Response cmd_set_language(Request request) { return set_text(request, "language", &AppConfig::language); }
Response cmd_get_skills_root(Request request) { return get_text(request, &AppConfig::skills_root); }
Response cmd_set_skills_root(Request request) { return set_text(request, "path", &AppConfig::skills_root); }

Response cmd_get_default_system_prompt(Request request) {
    // Answered without opening any store, so "config_path" plays no part here.
    return Response::ok(std::move(request.id), std::string(::config::kDefaultSystemPrompt));
}

Response provider_not_found(Request& request, const std::string& id) {
    return refused(request, "provider not found: " + id);
}

Response cmd_get_provider(Request request) {
    const auto id = RequestParams(request.params).text("id");
    if (!id) return missing_param(request, "id");
    return read_config(request, [&](const AppConfig& config) -> std::expected<json, Response> {
        const ::config::ProviderConfig* provider = config.get_provider(*id);
        // A missing provider answers with the invalid-request code, not the handling-failed one.
        if (provider == nullptr) return std::unexpected(provider_not_found(request, *id));
        return json(*provider);
    });
}

Response cmd_add_provider(Request request) {
    if (!request.params) return missing_params(request);
    const json* given = RequestParams(request.params).find("provider");
    if (given == nullptr) return missing_param(request, "provider");
    auto provider = platform::read_value<::config::ProviderConfig>(*given);
    // As with config.save, a provider that does not read is refused before the store is opened.
    if (!provider) return refused(request, "invalid provider: " + provider.error());
    return change_config(
        request,
        [&](AppConfig& config) -> std::optional<Response> {
            // add_provider returning false is answered as a duplicate id, and the configuration is
            // not saved.
            if (!config.add_provider(std::move(*provider))) {
                return refused(request, "provider with this id already exists");
            }
            return std::nullopt;
        },
        [](const AppConfig&) { return json("ok"); });
}

Response cmd_edit_provider(Request request) {
    const RequestParams params(request.params);
    if (!request.params) return missing_params(request);
    const auto id = params.text("id");
    if (!id) return missing_param(request, "id");
    const auto api_key = params.text("api_key");
    const auto base_url = params.text("base_url");
    std::optional<std::vector<::config::ModelConfig>> models;
    if (const json* given = params.find("models")) {
        // A list that does not read is ignored; the other changes still count.
        auto read = platform::read_value<std::vector<::config::ModelConfig>>(*given);
        if (read) models = std::move(*read);
    }
    // The params are read before the lock is taken. Only the fields given replace the provider's
    // own, and an unknown id is refused inside the lock without saving.
    return change_config(
        request,
        [&](AppConfig& config) -> std::optional<Response> {
            ::config::ProviderConfig* provider = config.get_provider_mut(*id);
            if (provider == nullptr) return provider_not_found(request, *id);
            if (api_key) provider->api_key = *api_key;
            if (base_url) provider->base_url = *base_url;
            if (models) provider->models = std::move(*models);
            return std::nullopt;
        },
        [&](const AppConfig& config) { return json(*config.get_provider(*id)); });
}

Response cmd_remove_provider(Request request) {
    const auto id = RequestParams(request.params).text("id");
    if (!id) return missing_param(request, "id");
    return change_config(
        request,
        [&](AppConfig& config) -> std::optional<Response> {
            // remove_provider returning false means no provider has that id, and nothing is saved.
            if (!config.remove_provider(*id)) return provider_not_found(request, *id);
            return std::nullopt;
        },
        [](const AppConfig&) { return json("ok"); });
}

// A table entry pairs an exact request method name with the handler that takes the request by
// value.
struct Method {
    std::string_view name;
    Response (*run)(Request);
};

// The array size must match the number of entries, and a method missing from here is answered as
// unknown.
constexpr std::array<Method, 18> kMethods = {{
    {"config.load", cmd_load},
    {"config.save", cmd_save},
    {"config.path", cmd_path},
    {"config.get-default", cmd_get_default},
    {"config.set-default", cmd_set_default},
    {"config.get-channel", cmd_get_channel},
    {"config.set-channel", cmd_set_channel},
    {"config.get-system-prompt", cmd_get_system_prompt},
    {"config.set-system-prompt", cmd_set_system_prompt},
    {"config.get-default-system-prompt", cmd_get_default_system_prompt},
    {"config.get-provider", cmd_get_provider},
    {"config.add-provider", cmd_add_provider},
    {"config.edit-provider", cmd_edit_provider},
    {"config.remove-provider", cmd_remove_provider},
    {"config.get-language", cmd_get_language},
    {"config.set-language", cmd_set_language},
    {"config.get-skills-root", cmd_get_skills_root},
    {"config.set-skills-root", cmd_set_skills_root},
}};

}  // namespace

// The handler context is unused, because every config method works from the request alone.
Response handle(Request request, HandlerContext /*context*/) {
    for (const Method& method : kMethods) {
        // Names are compared exactly, the first match runs, and the request is moved into that
        // handler.
        if (method.name == request.method) return method.run(std::move(request));
    }
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown config method: " + request.method);
}

}  // namespace cli_core::handler::config_methods
