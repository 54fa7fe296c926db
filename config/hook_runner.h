// The hook runner: runs the selected command hooks of one event, one after another,
// and reports every run.
//
// Interface for callers (the chat handler and the agent loop's tool hooks): discover
// the entries once per run with `discover_hook_entries`, build the event's payload,
// then call `run_hooks_for_event` on the calling thread; it blocks until the last
// selected hook has ended or one blocked the event, calling `callback` twice per run
// (Started before the process starts, Completed after it ended) on that same thread.
// Several calls may run at once; they share nothing. Cancelling `cancel` kills the
// running hook's process group and returns at once, without a Completed report.
// REQUIRES: SIGPIPE ignored (platform::setup_process), as a hook may close its input.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/hook_discovery.h"
#include "platform/json.h"
#include "platform/process.h"

namespace platform {
class CancellationToken;
}

namespace config::hooks {

enum class HookRunStatus { Running, Completed, Failed, Blocked };
enum class HookOutputEntryKind { Feedback, Warning, Error };

struct HookOutputEntry {
    HookOutputEntryKind kind;
    std::string text;
};

// The record of one run; both reports of a run carry the same id, key and start.
struct HookRunSummary {
    std::string id;  // "hook-" and a random UUID
    std::string key;
    HookEventName event_name = HookEventName::PreToolUse;
    HookHandlerType handler_type = HookHandlerType::Command;
    std::string source_path;
    HookSource source = HookSource::User;
    std::int64_t display_order = 0;
    HookRunStatus status = HookRunStatus::Running;
    std::optional<std::string> status_message;
    std::int64_t started_at = 0;  // milliseconds since the Unix epoch
    std::optional<std::int64_t> completed_at;
    std::optional<std::int64_t> duration_ms;
    std::vector<HookOutputEntry> entries;
};

// Sorted members; status_message, completed_at and duration_ms left out when absent.
void to_json(nlohmann::json& out, const HookOutputEntry& entry);
void to_json(nlohmann::json& out, const HookRunSummary& summary);

struct HookRuntimeEvent {
    enum class Kind { Started, Completed };
    Kind kind;
    HookRunSummary run;
};

// Must return quickly; it runs on the runner's thread.
using HookEventCallback = std::function<void(const HookRuntimeEvent&)>;

// What the hooks of one call decided together.
struct HookExecutionOutcome {
    bool blocked = false;
    std::optional<std::string> reason;                 // set when a hook blocked
    std::optional<nlohmann::json> replacement_input;  // the first "toolInput" given
};

// A hook's reply on standard output; every member optional.
struct HookCommandResponse {
    std::optional<bool> continue_;
    std::optional<std::string> reason;
    std::optional<nlohmann::json> tool_input;
    std::optional<std::string> system_message;
};

// What one command that exited with status 0 produced.
struct HookCommandResult {
    HookCommandResponse reply;  // empty when it printed nothing or no valid reply
    std::vector<HookOutputEntry> entries;
};

// A command that did not succeed.
struct HookCommandFailure {
    std::string text;                  // "hook command timed out", ...
    std::optional<std::string> stderr_text;  // its standard error after a non-zero exit
    bool abandoned = false;            // the cancellation token fired; nothing to report
};

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t unix_ms();

// "sh" "-c" `command`, in `cwd` when given, with the runtime's environment.
platform::ProcessCommand shell_command(std::string_view command,
                                       const std::optional<std::filesystem::path>& cwd);

// Runs one command handler with `payload` (compact JSON) on its standard input, under
// `effective_timeout_seconds(timeout)` counted from the start, payload writing
// included. At the limit the command's process group is killed and its pipes are no
// longer read. A command that closes its input before taking the whole payload is
// judged by its exit status and output alone; any other write error fails it.
[[nodiscard]] std::expected<HookCommandResult, HookCommandFailure> execute_hook_command(
    std::string_view command, std::optional<std::uint64_t> timeout,
    const std::optional<std::filesystem::path>& cwd, const platform::Json& payload,
    const platform::CancellationToken* cancel = nullptr);

// Runs, in list order, every entry of `event` that is enabled, trusted (when it needs
// trust), a command handler and matches `subject`; stops after the first one that
// blocks. "continue": false blocks every event but PostToolUse. Never fails: a failed
// hook is reported as such and the next one runs.
HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries,
                                         HookEventName event,
                                         std::optional<std::string_view> subject,
                                         const std::optional<std::filesystem::path>& cwd,
                                         const platform::Json& payload,
                                         const HookEventCallback& callback,
                                         const platform::CancellationToken* cancel = nullptr);

}  // namespace config::hooks
