/*
 * Builds the list of hooks from the user hooks file beside the configuration and the project hooks
 * file under the working directory, joined with the per-hook state the configuration keeps.
 * walk_hooks opens and loads the configuration, then goes through each file's event groups and
 * handlers in order. It turns every handler into an entry through make_entry, which derives the
 * positional key, looks up the state, hashes the hook and sets its trust status. discover_hooks
 * collects the entries together with paths, warnings and errors for listing; discover_hook_entries
 * keeps only the entries. The hash from compute_hook_hash is what stored trust is compared
 * against.
 */
#include "config/hook_discovery.h"

#include <fmt/format.h>

#include "config/config_store.h"
#include "platform/json_writer.h"
#include "platform/sha256.h"

namespace config::hooks {
namespace {

using platform::OrderedJson;

// One hooks file to walk, and where its hooks come from.
struct HooksLocation {
    std::filesystem::path path;
    HookSource source;
};

// Member names, their insertion order and the null for each absent optional are all part of the
// hashed text. Changing any of them changes every hash and turns trusted hooks into modified ones.
// A non-command handler hashes as its type alone.
OrderedJson canonical_handler(const HookHandlerConfig& handler) {
    OrderedJson out = OrderedJson::object();
    out["type"] = handler_type_name(handler.type);
    if (handler.type != HookHandlerType::Command) return out;
    const CommandHookHandler& command = handler.command;
    const auto or_null = [](const auto& value) {
        return value ? OrderedJson(*value) : OrderedJson(nullptr);
    };
    out["command"] = command.command;
    out["commandWindows"] = or_null(command.command_windows);
    out["timeout"] = or_null(command.timeout);
    out["async"] = command.async;
    out["statusMessage"] = or_null(command.status_message);
    return out;
}

// Non-command handlers never need trust. A command handler without a stored hash is untrusted, and
// one whose stored hash differs from the current one is modified, for example after its command
// text changes.
HookTrustStatus trust_status_of(const HookHandlerConfig& handler, const HookStateConfig* state,
                                const std::string& current_hash) {
    if (handler.type != HookHandlerType::Command) return HookTrustStatus::Trusted;
    if (state == nullptr || !state->trusted_hash) return HookTrustStatus::Untrusted;
    return *state->trusted_hash == current_hash ? HookTrustStatus::Trusted
                                                : HookTrustStatus::Modified;
}

// One hook of a file with its key, hash and the state the configuration keeps for it.
HookDiscoveryEntry make_entry(const AppConfig& config, const HooksLocation& location,
                              HookEventName event, const MatcherGroup& group,
                              HookHandlerConfig handler, std::size_t group_index,
                              std::size_t handler_index) {
    HookDiscoveryEntry entry;
    entry.source_path = location.path.string();
    // The key is positional: handler 0 of group 2 in "p/hooks.json" gives
    // "p/hooks.json:<event>:2:0". Inserting or reordering hooks in the file therefore moves stored
    // state onto another hook.
    entry.key = fmt::format("{}:{}:{}:{}", entry.source_path, event_kebab_name(event), group_index,
                            handler_index);
    entry.event_name = event;
    entry.matcher = group.matcher;
    entry.handler = std::move(handler);
    entry.source = location.source;
    const auto state = config.hooks.state.find(entry.key);
    const HookStateConfig* found = state == config.hooks.state.end() ? nullptr : &state->second;
    // Enabled unless a state entry sets enabled to false.
    entry.enabled = found == nullptr || found->enabled.value_or(true);
    entry.current_hash = compute_hook_hash(event, entry.matcher, entry.handler);
    entry.trust_status = trust_status_of(entry.handler, found, entry.current_hash);
    entry.handler_type = entry.handler.type;
    entry.requires_trust = entry.handler.type == HookHandlerType::Command;
    if (entry.requires_trust) {
        const CommandHookHandler& command = entry.handler.command;
        entry.command = command.command;
        entry.command_windows = command.command_windows;
        entry.timeout_sec = command.timeout;
        entry.async = command.async;
        entry.status_message = command.status_message;
    }
    return entry;
}

// The walk shared by the listing and the entries: calls `visit` with every hook of
// both files in discovery order. With `listing`, fills its paths and warnings.
template <class Visit>
void walk_hooks(const std::optional<std::string>& config_path,
                const std::optional<std::string>& cwd, std::vector<std::string>& errors,
                HooksListResult* listing, Visit&& visit) {
    // Without a place of the user's own there are no user hooks and no trust: the
    // refusal is reported, the user hooks path left empty.
    const std::expected<ConfigStore, ConfigError> store = open_config_store(config_path);
    if (!store) errors.push_back(store.error().message());
    // A configuration that fails to load counts as empty, so no hook has state: all hooks are
    // enabled and command hooks are untrusted, and the load error is not reported. A missing
    // configuration file gets the template written as a side effect of this load.
    const AppConfig config = store ? store->load().value_or(AppConfig{}) : AppConfig{};
    std::vector<HooksLocation> locations;
    // User hooks come before project hooks, and display_order keeps counting across both files.
    if (store) locations.push_back({user_hooks_path(store->path()), HookSource::User});
    if (cwd) locations.push_back({resolve_project_hooks_path(*cwd), HookSource::Project});
    if (listing != nullptr) {
        // front and back are the entries just pushed, since each is guarded by the same condition
        // as its push.
        if (store) listing->user_hooks_path = locations.front().path.string();
        if (cwd) listing->project_hooks_path = locations.back().path.string();
    }
    std::uint64_t display_order = 0;
    for (const HooksLocation& location : locations) {
        // A file that yields nothing is skipped; its messages are whatever load_hooks_file
        // appended to errors.
        std::optional<HooksFile> file = load_hooks_file(location.path, errors);
        if (!file) continue;
        for (auto& [event, groups] : std::move(file->hooks).into_groups()) {
            for (std::size_t g = 0; g < groups.size(); ++g) {
                for (std::size_t h = 0; h < groups[g].hooks.size(); ++h) {
                    HookDiscoveryEntry entry = make_entry(config, location, event, groups[g],
                                                          std::move(groups[g].hooks[h]), g, h);
                    entry.display_order = display_order++;
                    // The warning is only a note: the non-command entry is still visited and
                    // listed.
                    if (listing != nullptr && !entry.requires_trust) {
                        listing->warnings.push_back(
                            fmt::format("unsupported hook handler type in {} at {}:{}:{}",
                                        entry.source_path, event_kebab_name(event), g, h));
                    }
                    visit(std::move(entry));
                }
            }
        }
    }
}

}  // namespace

std::string_view source_name(HookSource source) {
    return source == HookSource::User ? "user" : "project";
}

std::string_view trust_status_name(HookTrustStatus status) {
    switch (status) {
        case HookTrustStatus::Untrusted: return "untrusted";
        case HookTrustStatus::Trusted: return "trusted";
        case HookTrustStatus::Modified: return "modified";
    }
    // Reached only for a value outside the enumeration.
    return "untrusted";
}

// A hook with a matcher never matches an absent subject.
bool HookDiscoveryEntry::matches(std::optional<std::string_view> subject) const {
    if (!matcher) return true;
    return subject && *subject == *matcher;
}

void to_json(nlohmann::json& out, const HookMetadata& hook) {
    out = nlohmann::json::object();
    out["key"] = hook.key;
    out["event_name"] = event_name(hook.event_name);
    out["handler_type"] = handler_type_name(hook.handler_type);
    if (hook.matcher) out["matcher"] = *hook.matcher;
    if (hook.command) out["command"] = *hook.command;
    if (hook.command_windows) out["command_windows"] = *hook.command_windows;
    if (hook.timeout_sec) out["timeout_sec"] = *hook.timeout_sec;
    out["async"] = hook.async;
    if (hook.status_message) out["status_message"] = *hook.status_message;
    out["source_path"] = hook.source_path;
    out["source"] = source_name(hook.source);
    out["display_order"] = hook.display_order;
    out["enabled"] = hook.enabled;
    out["current_hash"] = hook.current_hash;
    out["trust_status"] = trust_status_name(hook.trust_status);
    out["requires_trust"] = hook.requires_trust;
}

void to_json(nlohmann::json& out, const HooksListResult& result) {
    out = nlohmann::json::object();
    out["hooks"] = result.hooks;
    out["warnings"] = result.warnings;
    out["errors"] = result.errors;
    out["user_hooks_path"] = result.user_hooks_path;
    if (result.project_hooks_path) out["project_hooks_path"] = *result.project_hooks_path;
}

std::filesystem::path user_hooks_path(const std::filesystem::path& config_path) {
    if (config_path.empty() || !config_path.has_relative_path()) return "./hooks.json";
    return config_path.parent_path() / "hooks.json";
}

std::filesystem::path resolve_project_hooks_path(const std::filesystem::path& cwd) {
    return cwd / ".kestrune" / "hooks.json";
}

std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler) {
    OrderedJson hashed = OrderedJson::object();
    hashed["event_name"] = event_name(event);
    hashed["matcher"] = matcher ? OrderedJson(*matcher) : OrderedJson(nullptr);
    hashed["handler"] = canonical_handler(handler);
    // The event name and matcher are hashed beside the handler, so the same handler under another
    // event or matcher needs its own trust.
    return platform::sha256_hex(platform::write_json(hashed));
}

HooksListResult discover_hooks(const std::optional<std::string>& config_path,
                               const std::optional<std::string>& cwd) {
    HooksListResult result;
    walk_hooks(config_path, cwd, result.errors, &result,
               [&result](HookDiscoveryEntry entry) { result.hooks.push_back(std::move(entry)); });
    return result;
}

std::vector<HookDiscoveryEntry> discover_hook_entries(const std::optional<std::string>& config_path,
                                                      const std::optional<std::string>& cwd) {
    std::vector<HookDiscoveryEntry> entries;
    // Collects the messages that discover_hooks would report, then discards them.
    std::vector<std::string> dropped;
    walk_hooks(config_path, cwd, dropped, nullptr,
               [&entries](HookDiscoveryEntry entry) { entries.push_back(std::move(entry)); });
    return entries;
}

void cleanup_empty_hook_states(AppConfig& config) {
    std::erase_if(config.hooks.state, [](const auto& item) {
        // An explicit enabled of true also keeps the entry, since only absence is tested.
        return !item.second.enabled && !item.second.trusted_hash;
    });
}

}  // namespace config::hooks
