/*
 * Answers the three hooks methods. "hooks.list" hands the optional config_path and cwd texts to
 * hook discovery and returns its result as JSON. The two changing methods check their params
 * first, then share change_state, which opens the store, takes the configuration write lock,
 * loads, edits the state entry of one hook key, drops empty entries and saves. change_state
 * returns a finished error Response, or nullopt once the save succeeded, after which the caller
 * builds its ok reply.
 */
#include "cli-core/handler/hooks.h"

#include "cli-core/handler/request_params.h"
#include "config/config_store.h"
#include "config/hook_discovery.h"

namespace cli_core::handler::hooks_methods {
namespace {

using ::config::HookStateConfig;
using nlohmann::json;

// No param is required; absent ones are passed on as empty optionals.
Response cmd_list(Request request) {
    const RequestParams params(request.params);
    auto result = ::config::hooks::discover_hooks(params.text("config_path"), params.text("cwd"));
    return Response::ok(std::move(request.id), json(result));
}

// Loads the configuration, lets `change` set the state entry of `key`, drops empty
// entries and saves, all under the configuration lock.
template <class Change>
std::optional<Response> change_state(Request& request, const std::string& key, Change&& change) {
    // The store is opened before the lock is taken, so a bad config_path fails without waiting for
    // other writers.
    const auto store =
        ::config::open_config_store(RequestParams(request.params).text("config_path"));
    if (!store) {
        return Response::err(std::move(request.id), kHandlingFailed,
                             "failed to load config: " + store.error().message());
    }
    // The guard lives until the function returns, so load, change and save form one locked step
    // and every early error return releases it.
    const auto lock = ::config::lock_config_writes();
    auto config = store->load();
    if (!config) {
        return Response::err(std::move(request.id), kHandlingFailed,
                             "failed to load config: " + config.error().message());
    }
    // operator[] creates an entry for a key not yet in the state map, so trusting or enabling an
    // unseen hook works; the cleanup then removes entries the change left empty.
    change(config->hooks.state[key]);
    ::config::hooks::cleanup_empty_hook_states(*config);
    if (auto saved = store->save(*config); !saved) {
        return Response::err(std::move(request.id), kHandlingFailed,
                             "failed to save config: " + saved.error().message());
    }
    return std::nullopt;
}

Response cmd_trust(Request request) {
    const RequestParams params(request.params);
    // Absent params are refused as a whole before any single key is looked at.
    if (!request.params) return missing_params(request);
    const auto key = params.text("key");
    if (!key) return missing_param(request, "key");
    const auto hash = params.text("current_hash");
    if (!hash) return missing_param(request, "current_hash");
    // A returned value is the error response, whose id change_state has already moved out, so it
    // is passed on as it is.
    if (auto failed = change_state(request, *key,
                                   [&](HookStateConfig& state) { state.trusted_hash = *hash; })) {
        return std::move(*failed);
    }
    return Response::ok(std::move(request.id),
                        json{{"key", *key}, {"ok", true}, {"trusted_hash", *hash}});
}

Response cmd_set_enabled(Request request) {
    const RequestParams params(request.params);
    if (!request.params) return missing_params(request);
    const auto key = params.text("key");
    if (!key) return missing_param(request, "key");
    // A missing "enabled" is refused rather than defaulted, so the state is only changed by an
    // explicit choice.
    const auto enabled = params.boolean("enabled");
    if (!enabled) return missing_param(request, "enabled");
    if (auto failed = change_state(request, *key,
                                   [&](HookStateConfig& state) { state.enabled = *enabled; })) {
        return std::move(*failed);
    }
    return Response::ok(std::move(request.id),
                        json{{"enabled", *enabled}, {"key", *key}, {"ok", true}});
}

}  // namespace

// The context goes unused: none of these methods is cancellable or needs security, and each runs
// on the calling thread.
Response handle(Request request, HandlerContext /*context*/) {
    if (request.method == "hooks.list") return cmd_list(std::move(request));
    if (request.method == "hooks.trust") return cmd_trust(std::move(request));
    if (request.method == "hooks.set-enabled") return cmd_set_enabled(std::move(request));
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown hooks method: " + request.method);
}

}  // namespace cli_core::handler::hooks_methods
