/*
 * Reads hooks files. load_hooks_file reads a regular file up to the size cap and checks that it is
 * UTF-8. It then passes the text to parse_hooks_file, which parses JSON with every duplicate key
 * refused and reads it through the read_json overloads, from HooksFile down to the command
 * handler. When reading fails, refused_part walks the document again to find the innermost part
 * that is refused, and that path becomes a position suffix on the message. The name tables are
 * indexed by enum ordinal, so their order must match the enums.
 */
#include "config/hooks_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "config/json_text_position.h"
#include "platform/file_contents.h"
#include "platform/json_member.h"
#include "platform/json_reader.h"
#include "platform/record_form.h"
#include "platform/unicode.h"

namespace config::hooks {
namespace {

using platform::Json;
using platform::ReadResult;
using platform::RecordReader;

// Also the list of known keys for HookEventsToml's reader, so adding an event means changing this
// table, kEventKebabNames and the enum together.
constexpr std::array<std::string_view, 5> kEventNames = {
    "PreToolUse", "PermissionRequest", "PostToolUse", "SessionStart", "UserPromptSubmit"};
constexpr std::array<std::string_view, 5> kEventKebabNames = {
    "pre-tool-use", "permission-request", "post-tool-use", "session-start", "user-prompt-submit"};
constexpr std::array<std::string_view, 3> kHandlerTypeNames = {"command", "prompt", "agent"};

// `handler` with the second name of a member renamed to its first; both names given
// count as the member given twice.
ReadResult<Json> with_primary_names(const Json& handler) {
    // For example, `{"timeout_sec":5}` reads as `{"timeout":5}`, while
    // `{"timeout":5,"timeout_sec":6}` fails with "duplicate field `timeout`".
    static constexpr std::pair<std::string_view, std::string_view> aliases[] = {
        {"commandWindows", "command_windows"}, {"timeout", "timeout_sec"}};
    // Works on a copy, so the caller's document is unchanged for refused_part's later walk.
    Json out = handler;
    for (const auto& [primary, alias] : aliases) {
        const auto found = out.find(alias);
        if (found == out.end()) continue;
        if (out.contains(primary)) {
            return std::unexpected(fmt::format("duplicate field `{}`", primary));
        }
        out[std::string(primary)] = std::move(*found);
        out.erase(std::string(alias));
    }
    return out;
}

ReadResult<CommandHookHandler> read_command_handler(const Json& handler) {
    auto value = with_primary_names(handler);
    if (!value) return std::unexpected(std::move(value.error()));
    // Only "command" is required; a handler lacking it fails here.
    static constexpr platform::RecordForm form{
        "struct CommandHookHandler",
        platform::required_field("command", &CommandHookHandler::command),
        platform::defaulted_field("commandWindows", &CommandHookHandler::command_windows),
        platform::defaulted_field("timeout", &CommandHookHandler::timeout),
        platform::defaulted_field("async", &CommandHookHandler::async),
        platform::defaulted_field("statusMessage", &CommandHookHandler::status_message)};
    return form.read(*value);
}

}  // namespace

std::string_view event_name(HookEventName event) {
    return kEventNames[static_cast<std::size_t>(event)];
}

std::string_view event_kebab_name(HookEventName event) {
    return kEventKebabNames[static_cast<std::size_t>(event)];
}

std::string_view handler_type_name(HookHandlerType type) {
    return kHandlerTypeNames[static_cast<std::size_t>(type)];
}

std::uint64_t effective_timeout_seconds(std::optional<std::uint64_t> timeout) {
    // Examples: absent gives 10, 0 gives 1, 45 gives 45, and 500 is capped to 300.
    if (!timeout) return 10;
    if (*timeout == 0) return 1;
    return std::min<std::uint64_t>(*timeout, 300);
}

// Rvalue-qualified because each array is moved out, leaving this object's vectors moved-from.
std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> HookEventsToml::into_groups() && {
    std::vector<std::pair<HookEventName, std::vector<MatcherGroup>>> out;
    for (const HookEventName event : kHookEvents) {
        out.emplace_back(event, std::move(groups[static_cast<std::size_t>(event)]));
    }
    return out;
}

ReadResult<HookHandlerConfig> read_json(const Json& value, std::type_identity<HookHandlerConfig>) {
    auto tag = platform::read_tag(value, "type", kHandlerTypeNames,
                                  "internally tagged enum HookHandlerConfig");
    if (!tag) return std::unexpected(std::move(tag.error()));
    HookHandlerConfig handler;
    handler.type = static_cast<HookHandlerType>(*tag);
    // Prompt and agent handlers return here, so their other members are never read or checked.
    if (handler.type != HookHandlerType::Command) return handler;
    auto command = read_command_handler(value);
    if (!command) return std::unexpected(std::move(command.error()));
    handler.command = std::move(*command);
    return handler;
}

ReadResult<MatcherGroup> read_json(const Json& value, std::type_identity<MatcherGroup>) {
    static constexpr platform::RecordForm form{
        "struct MatcherGroup", platform::defaulted_field("matcher", &MatcherGroup::matcher),
        platform::defaulted_field("hooks", &MatcherGroup::hooks)};
    return form.read(value);
}

ReadResult<HookEventsToml> read_json(const Json& value, std::type_identity<HookEventsToml>) {
    // The event names are the record's known keys; an event that is absent reads as an empty list.
    RecordReader record(value, "struct HookEventsToml", kEventNames);
    HookEventsToml events;
    for (const HookEventName event : kHookEvents) {
        record.defaulted(event_name(event), events.groups[static_cast<std::size_t>(event)]);
    }
    return record.finish(std::move(events));
}

ReadResult<HooksFile> read_json(const Json& value, std::type_identity<HooksFile>) {
    static constexpr platform::RecordForm form{
        "struct HooksFile", platform::defaulted_field("hooks", &HooksFile::hooks)};
    return form.read(value);
}

namespace {

// The path to the innermost part of a hooks file that its reader refuses: the handler,
// else the group, the event's list, the "hooks" object or the document.
std::vector<JsonPathStep> refused_part(const Json& document) {
    std::vector<JsonPathStep> path;
    const Json* events = platform::json_member(document, "hooks");
    // An empty path is returned when "hooks" is missing or reads cleanly, and then the suffix
    // refers to the whole document.
    if (events == nullptr || platform::read_value<HookEventsToml>(*events)) return path;
    path.emplace_back("hooks");
    for (const std::string_view name : kEventNames) {
        const Json* groups = platform::json_member(*events, name);
        if (groups == nullptr || platform::read_value<std::vector<MatcherGroup>>(*groups)) continue;
        path.emplace_back(std::string(name));
        // When the event's value is not an array, the path stops at the event's name.
        for (std::size_t i = 0; groups->is_array() && i < groups->size(); ++i) {
            if (platform::read_value<MatcherGroup>((*groups)[i])) continue;
            path.emplace_back(i);
            const Json* handlers = platform::json_member((*groups)[i], "hooks");
            for (std::size_t j = 0; handlers != nullptr && handlers->is_array() && j < handlers->size(); ++j) {
                if (platform::read_value<HookHandlerConfig>((*handlers)[j])) continue;
                path.emplace_back(std::string("hooks"));
                path.emplace_back(j);
                break;
            }
            // Stops at the first refused group; if none of its handlers is refused, as with a bad
            // "matcher", the path ends at the group index.
            break;
        }
        break;
    }
    return path;
}

}  // namespace

std::expected<HooksFile, std::string> parse_hooks_file(std::string_view text) {
    platform::JsonParseOptions options;
    // Duplicates are refused at every depth here, unlike the top-level-only check on hook replies.
    options.reject_duplicate_key = platform::reject_all_duplicates();
    auto value = platform::parse_json(text, options);
    if (!value) return std::unexpected(std::move(value.error().message));
    auto file = platform::read_value<HooksFile>(*value);
    // The reader's message gets the position of the part that refused_part found.
    if (!file) return std::unexpected(file.error() + json_position_suffix(text, refused_part(*value)));
    return file;
}

std::optional<HooksFile> load_hooks_file(const std::filesystem::path& path,
                                         std::vector<std::string>& errors) {
    auto contents = platform::read_regular_file(path, kMaxHooksFileBytes);
    std::string read_fault;
    if (!contents) {
        const platform::FileReadError& error = contents.error();
        // Missing, a directory, a dangling link or a special file: no hooks file here.
        if (error.kind == platform::FileReadError::Kind::not_regular ||
            (error.kind == platform::FileReadError::Kind::os &&
             (error.error_number == ENOENT || error.error_number == ENOTDIR || error.error_number == EISDIR))) {
            return std::nullopt;
        }
        read_fault = error.message();
    } else if (!platform::is_valid_utf8(*contents)) {
        read_fault = "stream did not contain valid UTF-8";
    }
    if (!read_fault.empty()) {
        errors.push_back(fmt::format("failed to read hooks config {}: {}", path.string(), read_fault));
        return std::nullopt;
    }
    auto file = parse_hooks_file(*contents);
    if (!file) {
        errors.push_back(
            fmt::format("failed to parse hooks config {}: {}", path.string(), file.error()));
        return std::nullopt;
    }
    return std::move(*file);
}

}  // namespace config::hooks
