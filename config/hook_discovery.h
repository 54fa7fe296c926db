// Hook discovery: both hooks files and the configuration's hook state turned into the
// list of hooks, each with its key, trust hash, enable flag and trust status.
//
// Nothing is cached: every call reads the configuration and both hooks files again, on
// the calling thread. Discovery never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/hooks_file.h"

namespace config::hooks {

enum class HookSource { User, Project };
enum class HookTrustStatus { Untrusted, Trusted, Modified };

std::string_view source_name(HookSource source);             // "user", "project"
std::string_view trust_status_name(HookTrustStatus status);  // "untrusted", ...

// One discovered hook as the listing shows it.
struct HookMetadata {
    std::string key;  // "{source_path}:{event kebab}:{group}:{handler}"
    HookEventName event_name = HookEventName::PreToolUse;
    HookHandlerType handler_type = HookHandlerType::Command;
    std::optional<std::string> matcher;
    std::optional<std::string> command;  // command handlers only, like the next four
    std::optional<std::string> command_windows;
    std::optional<std::uint64_t> timeout_sec;
    bool async = false;
    std::optional<std::string> status_message;
    std::string source_path;
    HookSource source = HookSource::User;
    std::uint64_t display_order = 0;  // position over both files, from 0
    bool enabled = true;
    std::string current_hash;
    HookTrustStatus trust_status = HookTrustStatus::Untrusted;
    bool requires_trust = true;  // exactly the command handlers
};

// One discovered hook as a chat run receives it: the listing's values and the handler.
struct HookDiscoveryEntry : HookMetadata {
    HookHandlerConfig handler;

    // True without a matcher; with one, only for a subject equal to it byte for byte.
    bool matches(std::optional<std::string_view> subject) const;
};

struct HooksListResult {
    std::vector<HookMetadata> hooks;
    std::vector<std::string> warnings;  // unsupported handler types
    std::vector<std::string> errors;    // hooks files that could not be read or parsed
    std::string user_hooks_path;
    std::optional<std::string> project_hooks_path;  // only with a working directory
};

// Object members in ascending byte order; absent optionals left out.
void to_json(nlohmann::json& out, const HookMetadata& hook);
void to_json(nlohmann::json& out, const HooksListResult& result);

// "hooks.json" in the directory of the configuration file ("./hooks.json" for the root
// or an empty path, a bare "hooks.json" for a path without a directory part).
std::filesystem::path user_hooks_path(const std::filesystem::path& config_path);
// `cwd` / ".kestrune" / "hooks.json".
std::filesystem::path resolve_project_hooks_path(const std::filesystem::path& cwd);

// SHA-256 (lower-case hex) of the compact JSON {"event_name", "matcher", "handler"} with
// the handler in its canonical form (all six command members, absent ones null).
std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler);

// The listing of "hooks.list": the configuration at `config_path` (default path when
// none; one that cannot be loaded counts as empty), the user hooks file, then the
// project file of `cwd`. Prompt and agent handlers add a warning.
HooksListResult discover_hooks(const std::optional<std::string>& config_path,
                               const std::optional<std::string>& cwd);

// The same hooks as runnable entries, read and parse messages dropped.
std::vector<HookDiscoveryEntry> discover_hook_entries(const std::optional<std::string>& config_path,
                                                      const std::optional<std::string>& cwd);

// Removes every state entry whose `enabled` and `trusted_hash` are both absent.
void cleanup_empty_hook_states(AppConfig& config);

}  // namespace config::hooks
