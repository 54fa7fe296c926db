/*
 * Runs the command hooks of one event in order and reports each run. run_hooks_for_event uses
 * `selected` to filter the discovered entries. For each chosen entry it reports a Running summary,
 * runs the command through execute_hook_command, and lets finish_run fold the result into both the
 * summary and the HookExecutionOutcome shared by all hooks of the call. execute_hook_command runs
 * the command under `sh -c` with the JSON payload on standard input and a deadline, then turns the
 * process result into either a parsed reply with output entries or a HookCommandFailure. The loop
 * stops once the outcome is blocked or a run is abandoned by cancellation.
 */
#include "config/hook_runner.h"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <limits>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/record_form.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

namespace config::hooks {
namespace {

using platform::Json;

std::string_view run_status_name(HookRunStatus status) {
    // Indexed by the enum's ordinal, so this order must stay Running, Completed, Failed, Blocked,
    // as declared.
    static constexpr std::string_view names[] = {"running", "completed", "failed", "blocked"};
    return names[static_cast<std::size_t>(status)];
}

std::string_view entry_kind_name(HookOutputEntryKind kind) {
    // Indexed by ordinal; the order must match HookOutputEntryKind.
    static constexpr std::string_view names[] = {"feedback", "warning", "error"};
    return names[static_cast<std::size_t>(kind)];
}

std::string decoded_trimmed(const std::string& bytes) {
    // Invalid UTF-8 is decoded lossily rather than refused, and surrounding white space is
    // dropped, so output that is only a newline counts as empty.
    return std::string(platform::trim_white_space(platform::decode_utf8_lossy(bytes)));
}

// The reply in `text`, or none when it is not exactly one object of the reply's form.
std::optional<HookCommandResponse> read_reply(std::string_view text) {
    // Every field is defaulted, so `{}` is a valid reply with all members absent, and it neither
    // blocks nor replaces input.
    static constexpr platform::RecordForm form{
        "struct HookCommandResponse",
        platform::defaulted_field("continue", &HookCommandResponse::continue_),
        platform::defaulted_field("reason", &HookCommandResponse::reason),
        platform::defaulted_field("toolInput", &HookCommandResponse::tool_input),
        platform::defaulted_field("systemMessage", &HookCommandResponse::system_message)};
    platform::JsonParseOptions options;
    // The duplicate check is built from the form's own names, so it follows the form when a field
    // is added.
    options.reject_duplicate_key = platform::reject_top_level_duplicates(
        std::vector<std::string>(form.names().begin(), form.names().end()));
    auto value = platform::parse_json(text, options);
    // Valid JSON that is not an object, such as `"ok"` or `[1]`, is not a reply; the caller then
    // keeps the text as Feedback.
    if (!value || !value->is_object()) return std::nullopt;
    auto reply = form.read(*value);
    if (!reply) return std::nullopt;
    // `"toolInput": null` becomes absent so that finish_run does not store a null as the first
    // replacement and ignore a later hook's real input.
    if (reply->tool_input && reply->tool_input->is_null()) reply->tool_input.reset();
    return std::move(*reply);
}

// The process runner signals a stopped child's group only while the shell itself still
// runs, so a shell that already exited can leave children behind that hold its pipes:
// SIGKILL whatever is left of the group (while a member lives, its id stays reserved).
// To go once the runner kills whole groups itself.
void kill_remaining_group(pid_t group) { ::killpg(group, SIGKILL); }

// Any failure built here has no standard error text and is not abandoned; only cancellation builds
// one by hand.
HookCommandFailure failure(std::string text) {
    return HookCommandFailure{std::move(text), std::nullopt, false};
}

bool selected(const HookDiscoveryEntry& entry, HookEventName event,
              std::optional<std::string_view> subject) {
    // Trust is checked only for entries that require it. Prompt and agent handlers never pass,
    // because only Command handlers are run.
    return entry.event_name == event && entry.enabled &&
           (!entry.requires_trust || entry.trust_status == HookTrustStatus::Trusted) &&
           entry.handler.type == HookHandlerType::Command && entry.matches(subject);
}

HookRunSummary started_summary(const HookDiscoveryEntry& entry) {
    HookRunSummary summary;
    // A fresh id per run; the Started and Completed reports of one run share it because the same
    // summary is sent twice.
    summary.id = "hook-" + platform::new_uuid_v4();
    summary.key = entry.key;
    summary.event_name = entry.event_name;
    summary.handler_type = HookHandlerType::Command;
    summary.source_path = entry.source_path;
    summary.source = entry.source;
    summary.display_order = static_cast<std::int64_t>(entry.display_order);
    summary.status = HookRunStatus::Running;
    // Starts as the handler's statusMessage; finish_run overwrites it when the run fails or
    // blocks.
    summary.status_message = entry.handler.command.status_message;
    summary.started_at = unix_ms();
    return summary;
}

// Fills the finished summary from one command's outcome and applies its reply to
// `outcome`.
void finish_run(HookRunSummary& summary, HookEventName event,
                std::expected<HookCommandResult, HookCommandFailure>& ran,
                HookExecutionOutcome& outcome) {
    summary.completed_at = unix_ms();
    summary.duration_ms = *summary.completed_at - summary.started_at;
    // On failure the message becomes both the status message and the first Error entry, and any
    // standard error text becomes a second Error entry; the outcome is left untouched.
    if (!ran) {
        summary.status = HookRunStatus::Failed;
        summary.status_message = ran.error().text;
        summary.entries.push_back({HookOutputEntryKind::Error, ran.error().text});
        if (ran.error().stderr_text) {
            summary.entries.push_back({HookOutputEntryKind::Error, *ran.error().stderr_text});
        }
        return;
    }
    HookCommandResponse& reply = ran->reply;
    // Entries keep this order: the reply's systemMessage first, then the command's own Feedback
    // and Warning entries.
    if (reply.system_message) {
        summary.entries.push_back({HookOutputEntryKind::Feedback, *reply.system_message});
    }
    for (HookOutputEntry& item : ran->entries) summary.entries.push_back(std::move(item));
    summary.status = HookRunStatus::Completed;
    // `continue_` is optional, so only an explicit false blocks. For example, `{"continue":false}`
    // from a PreToolUse hook sets Blocked with reason "blocked by hook", while the same reply from
    // a PostToolUse hook stays Completed.
    if (event != HookEventName::PostToolUse && reply.continue_ == false) {
        outcome.blocked = true;
        outcome.reason = reply.reason.value_or("blocked by hook");
        summary.status = HookRunStatus::Blocked;
        summary.status_message = outcome.reason;
    }
    // Only the first hook that gives a toolInput sets the replacement; later ones are ignored,
    // whether or not this hook blocked.
    if (!outcome.replacement_input) outcome.replacement_input = std::move(reply.tool_input);
}

}  // namespace

void to_json(nlohmann::json& out, const HookOutputEntry& entry) {
    out = nlohmann::json{{"kind", entry_kind_name(entry.kind)}, {"text", entry.text}};
}

void to_json(nlohmann::json& out, const HookRunSummary& summary) {
    // Starts from an empty object so that earlier contents of `out` are replaced, not merged.
    out = nlohmann::json::object();
    out["id"] = summary.id;
    out["key"] = summary.key;
    out["event_name"] = event_name(summary.event_name);
    out["handler_type"] = handler_type_name(summary.handler_type);
    out["source_path"] = summary.source_path;
    out["source"] = source_name(summary.source);
    out["display_order"] = summary.display_order;
    out["status"] = run_status_name(summary.status);
    if (summary.status_message) out["status_message"] = *summary.status_message;
    out["started_at"] = summary.started_at;
    if (summary.completed_at) out["completed_at"] = *summary.completed_at;
    if (summary.duration_ms) out["duration_ms"] = *summary.duration_ms;
    out["entries"] = summary.entries;
}

std::int64_t unix_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before the epoch gives 0 instead of a negative time.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

platform::ProcessCommand shell_command(std::string_view command,
                                       const std::optional<std::filesystem::path>& cwd) {
    platform::ProcessCommand process;
    process.program = "sh";
    // The whole command is one argument after `-c`, so the shell does its own parsing, quoting and
    // expansion.
    process.args = {"-c", std::string(command)};
    if (cwd) process.working_directory = *cwd;
    return process;
}

std::expected<HookCommandResult, HookCommandFailure> execute_hook_command(
    std::string_view command, std::optional<std::uint64_t> timeout,
    const std::optional<std::filesystem::path>& cwd, const Json& payload,
    const platform::CancellationToken* cancel) {
    platform::ProcessCommand process = shell_command(command, cwd);
    process.stdin_data = platform::write_json(payload);
    platform::ProcessWait wait;
    // The deadline is fixed before spawning, so payload writing counts against it. For example, no
    // timeout gives 10 seconds from now.
    wait.deadline = platform::ProcessWait::Clock::now() +
                    std::chrono::seconds(effective_timeout_seconds(timeout));
    wait.cancel = cancel;
    wait.on_stop = platform::StopAction::KillGroup;

    auto ran = platform::run_process(process, wait);
    if (!ran) {
        return std::unexpected(
            failure("failed to spawn hook command: " + ran.error().message));
    }
    // Both cancellation and timeout kill the remaining group before the failure is returned, so no
    // leftover child keeps the pipes open.
    if (ran->end != platform::RunEnd::Exited) kill_remaining_group(ran->pid);
    if (ran->end == platform::RunEnd::Cancelled) {
        // `abandoned` is set only here; run_hooks_for_event then stops without finishing the
        // summary.
        return std::unexpected(HookCommandFailure{"hook command cancelled", std::nullopt, true});
    }
    if (ran->end == platform::RunEnd::TimedOut) {
        return std::unexpected(failure("hook command timed out"));
    }
    // A command that ends without reading all of its payload closes its input: the rest is
    // not wanted, and its own exit status and output say how it went.
    if (ran->stdin_error && *ran->stdin_error != EPIPE) {
        // Any write error other than EPIPE fails the hook even when the command later exited with
        // status 0.
        return std::unexpected(failure("failed to write hook payload: " + platform::os_error_text(*ran->stdin_error)));
    }
    const std::string out = decoded_trimmed(ran->stdout_output.bytes);
    const std::string err = decoded_trimmed(ran->stderr_output.bytes);
    const platform::ExitStatus& status = *ran->status;
    if (!status.success()) {
        // When the status carries no exit code, the message reads "exited with status unknown".
        const std::string code = status.exit_code ? std::to_string(*status.exit_code) : "unknown";
        HookCommandFailure exited = failure("hook command exited with status " + code);
        // Standard error is attached only when it is non-empty after trimming.
        if (!err.empty()) exited.stderr_text = err;
        return std::unexpected(std::move(exited));
    }
    HookCommandResult result;
    // Empty output leaves the reply with every member absent. Output that is not a valid reply,
    // such as `done`, is kept whole as one Feedback entry.
    if (!out.empty()) {
        if (auto reply = read_reply(out)) {
            result.reply = std::move(*reply);
        } else {
            result.entries.push_back({HookOutputEntryKind::Feedback, out});
        }
    }
    // On success, standard error is only a Warning; it never fails the run.
    if (!err.empty()) result.entries.push_back({HookOutputEntryKind::Warning, err});
    return result;
}

HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries,
                                         HookEventName event,
                                         std::optional<std::string_view> subject,
                                         const std::optional<std::filesystem::path>& cwd,
                                         const Json& payload, const HookEventCallback& callback,
                                         const platform::CancellationToken* cancel) {
    HookExecutionOutcome outcome;
    for (const HookDiscoveryEntry& entry : entries) {
        // Checked before each entry, so no hook after a blocking one runs.
        if (outcome.blocked) break;
        if (!selected(entry, event, subject)) continue;
        HookRunSummary summary = started_summary(entry);
        // The event gets a copy, so `summary` is still whole for finish_run and the Completed
        // report.
        if (callback) callback(HookRuntimeEvent{HookRuntimeEvent::Kind::Started, summary});
        auto ran = execute_hook_command(entry.handler.command.command, entry.handler.command.timeout,
                                        cwd, payload, cancel);
        // A cancelled run ends the loop with the outcome as it stood, and it gets no Completed
        // report. Other failures are recorded and the next hook runs.
        if (!ran && ran.error().abandoned) break;
        finish_run(summary, event, ran, outcome);
        if (callback) {
            callback(HookRuntimeEvent{HookRuntimeEvent::Kind::Completed, std::move(summary)});
        }
    }
    return outcome;
}

}  // namespace config::hooks
