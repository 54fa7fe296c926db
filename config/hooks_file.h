// The hooks file "hooks.json": hooks declared per event, read from JSON.
//
// Both hooks files (the user file beside "config.toml" and the project file
// ".kestrune/hooks.json" under a working directory) share this format. The program
// reads hooks files and never writes them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/record_reader.h"

namespace config::hooks {

// The five events, in the order in which a file's events are walked.
enum class HookEventName { PreToolUse, PermissionRequest, PostToolUse, SessionStart, UserPromptSubmit };
inline constexpr std::array<HookEventName, 5> kHookEvents = {
    HookEventName::PreToolUse, HookEventName::PermissionRequest, HookEventName::PostToolUse,
    HookEventName::SessionStart, HookEventName::UserPromptSubmit};

// "PreToolUse", ...: the file's keys, `event_name` fields and the trust hash.
std::string_view event_name(HookEventName event);
// "pre-tool-use", ...: hook keys and warnings.
std::string_view event_kebab_name(HookEventName event);

enum class HookHandlerType { Command, Prompt, Agent };
// "command", "prompt", "agent".
std::string_view handler_type_name(HookHandlerType type);

// The members of a "command" handler.
struct CommandHookHandler {
    std::string command;
    std::optional<std::string> command_windows;  // read, listed and hashed; never run here
    std::optional<std::uint64_t> timeout;        // seconds, as written
    bool async = false;                          // read, listed and hashed; changes nothing
    std::optional<std::string> status_message;
};

// One handler, tagged by "type". Prompt and agent handlers have no members (their
// `command` stays empty); they are listed and can be trusted but never run.
struct HookHandlerConfig {
    HookHandlerType type = HookHandlerType::Command;
    CommandHookHandler command;
};

struct MatcherGroup {
    std::optional<std::string> matcher;  // absent: the group applies to every subject
    std::vector<HookHandlerConfig> hooks;
};

// The object of event arrays (named so after the format's own name for it).
struct HookEventsToml {
    std::array<std::vector<MatcherGroup>, 5> groups;  // by `HookEventName`

    // The five arrays paired with their events, in event order.
    std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> into_groups() &&;
};

struct HooksFile {
    HookEventsToml hooks;
};

// The time limit of a command handler in seconds: 10 when absent, 1 when 0, at most 300.
std::uint64_t effective_timeout_seconds(std::optional<std::uint64_t> timeout);

// Readers of the format. Unknown members are ignored; "commandWindows" may also be
// written "command_windows" and "timeout" "timeout_sec" (both names in one handler are
// "duplicate field `…`"); null is absent for "matcher", "commandWindows", "timeout" and
// "statusMessage" and a type fault elsewhere.
platform::ReadResult<HookHandlerConfig> read_json(const platform::Json& value,
                                                  std::type_identity<HookHandlerConfig>);
platform::ReadResult<MatcherGroup> read_json(const platform::Json& value,
                                             std::type_identity<MatcherGroup>);
platform::ReadResult<HookEventsToml> read_json(const platform::Json& value,
                                               std::type_identity<HookEventsToml>);
platform::ReadResult<HooksFile> read_json(const platform::Json& value,
                                          std::type_identity<HooksFile>);

// Parses the text of a hooks file: exactly one JSON value, no key repeated in any
// object. The error is the JSON reader's message.
[[nodiscard]] std::expected<HooksFile, std::string> parse_hooks_file(std::string_view text);

// The largest hooks file that is read.
inline constexpr std::uint64_t kMaxHooksFileBytes = std::uint64_t{4} << 20;

// Reads the hooks file at `path` without waiting on a special file, at most
// kMaxHooksFileBytes of it. A path that is not a regular file yields nothing and no
// message; a file that cannot be read or parsed yields nothing and appends
// "failed to read hooks config {path}: {error}" or "failed to parse hooks config
// {path}: {error}" to `errors`.
std::optional<HooksFile> load_hooks_file(const std::filesystem::path& path,
                                         std::vector<std::string>& errors);

}  // namespace config::hooks
