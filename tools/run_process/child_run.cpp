/*
 * Runs one child for a process tool. The target is resolved on a detached thread so the token is
 * noticed promptly, checked against the Python policy, and then started through
 * `platform::run_process` with an inactivity limit, a group kill on stop and head-then-tail output
 * capture. `RunLog` gathers the phase log events and first-output timings through the wait
 * callbacks. Progress snapshots are sent only when more than 100 ms apart, followed by one final
 * snapshot. Failures become error results, while a finished exit is shaped by `finalize_output`.
 */
#include "tools/run_process/child_run.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/cancellation_token.h"
#include "platform/decimal_text.h"
#include "platform/log.h"
#include "platform/oneshot.h"
#include "platform/process.h"
#include "tools/run_process/output_shaping.h"
#include "tools/run_process/target_resolution.h"

namespace tools::run_process {
namespace {

using Clock = std::chrono::steady_clock;
using platform::LogLevel;

constexpr std::string_view kLogTarget = "tools::run_process";
// Each stream is kept whole up to this size, past it only its end.
constexpr std::size_t kHeadBytes = std::size_t{2} << 20;
// Past the 2 MiB head, only the last 64 KiB of a stream are kept.
constexpr std::size_t kTailBytes = std::size_t{64} << 10;
// A progress snapshot goes out only when more than this time has passed since the previous one.
constexpr auto kSnapshotInterval = std::chrono::milliseconds(100);

using Resolution = std::expected<ResolvedProcessTarget, std::string>;

// The target, resolved on a thread of its own so that the token is felt at once;
// none when the token fired first.
std::optional<Resolution> resolve_cancellable(const ChildRun& run,
                                              const std::shared_ptr<const ManagedPython>& python) {
    // The request is moved into the lambda, and `python` is copied as a shared pointer, because
    // the detached thread may outlive this call after cancellation.
    TargetRequest request{run.args, run.place, run.env, run.program, run.terminal, run.code_args};
    // The lambda captures a copy of the slot, and the wait below reads what that copy sets.
    platform::OneShot<Resolution> slot;
    try {
        std::thread([slot, request = std::move(request), python] {
            try {
                // Exceptions from resolution become error text, so nothing escapes the detached
                // thread.
                slot.set(resolve_process_target(request, *python));
            } catch (const std::exception& error) {
                slot.set(std::unexpected(
                    fmt::format("resolve_process_target join failed: {}", error.what())));
            }
        }).detach();
    } catch (const std::system_error& error) {
        // A thread that cannot be started is reported with the same wording as a throwing
        // resolution.
        return std::unexpected(fmt::format("resolve_process_target join failed: {}", error.what()));
    }
    // Without a token on the run, a never-fired local token is waited on, so the wait ends only
    // with the result.
    const platform::CancellationToken never;
    // An empty optional means the token fired first; the detached thread keeps running and its
    // eventual result goes unread.
    return slot.wait(run.cancel != nullptr ? *run.cancel : never);
}

// The inactivity limit; a time-out too large to count in milliseconds is none.
std::optional<std::chrono::milliseconds> inactivity_limit(double timeout_secs) {
    // The ceiling keeps tiny positive time-outs from becoming zero: 0.0005 s gives 1 ms, and 120 s
    // gives 120000 ms.
    const double millis = std::ceil(timeout_secs * 1000.0);
    // The test is written negated so that NaN, infinity and values beyond the millisecond range
    // all give no limit.
    if (!(millis < static_cast<double>(std::chrono::milliseconds::max().count())))
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

StreamOutput stream_of(const platform::CapturedOutput& captured) {
    return {captured.bytes, captured.total(), captured.line_feeds};
}

std::string status_text(const platform::ExitStatus& status) {
    if (status.exit_code) return fmt::format("exit status: {}", *status.exit_code);
    // A status with neither an exit code nor a signal prints "signal: 0".
    return fmt::format("signal: {}", status.signal.value_or(0));
}

std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::string args_text(const std::vector<std::string>& args) {
    // Arguments can carry URLs with credentials, so they are masked before they are logged.
    return mask_url_userinfo(fmt::format("[{}]", fmt::join(args, ", ")));
}

// The log events and timings of one run.
class RunLog {
public:
    RunLog(const ChildRun& run, Clock::time_point start) : run_(run), start_(start) {}

    std::string elapsed_ms() const {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    }
    // This is the numeric form used for the first-output timings; both forms measure from the
    // start passed in, which precedes target resolution.
    std::uint64_t elapsed() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    }

    void event(LogLevel level, std::string_view message, std::string_view phase,
               std::initializer_list<platform::LogField> fields) const {
        // Checked first so that disabled levels skip building the field list.
        if (!platform::log_enabled(level, kLogTarget)) return;
        // Every event carries its phase as the first field, ahead of the caller's fields.
        std::vector<platform::LogField> all{{"phase", phase}};
        all.insert(all.end(), fields.begin(), fields.end());
        platform::log_event(level, kLogTarget, message, all);
    }

    void spawn_start(const ResolvedProcessTarget& target) const {
        if (!platform::log_enabled(LogLevel::info, kLogTarget)) return;
        std::vector<std::string> keys;
        for (const auto& pair : target.env) keys.push_back(pair.first);
        const std::string args = args_text(target.args);
        const std::string timeout = fmt::format("{}", run_.timeout_secs);
        const std::string key_list = fmt::format("[{}]", fmt::join(keys, ", "));
        // The environment summary is masked too, since values there may hold URLs with user info.
        const std::string summary = mask_url_userinfo(summarize_environment(target.env));
        event(LogLevel::info, "run_process command spawn start", "spawn_start",
              {{"program", target.program}, {"args", args}, {"cwd", run_.place.cwd.string()},
               {"timeout_secs", timeout}, {"environment_keys", key_list},
               {"environment_summary", summary}});
    }

    // These are filled by the wait callbacks and read by later events; they stay empty until set.
    std::optional<std::uint64_t> first_stdout_ms, first_stderr_ms;
    std::string program;
    std::string pid;

private:
    // Held by reference, so a `RunLog` must not outlive the `ChildRun` it was built from.
    const ChildRun& run_;
    Clock::time_point start_;
};

ToolResult snapshot_of(const platform::CapturedOutput& out, const platform::CapturedOutput& err) {
    // Every interim snapshot is shaped with exit code 0 and success, whatever the child later
    // does.
    return finalize_output(stream_of(out), stream_of(err), 0, true);
}

}  // namespace

std::string timed_out_message(double timeout_secs) {
    return fmt::format("Command timed out after {}s", platform::plain_decimal(timeout_secs));
}

std::string mask_url_userinfo(std::string_view text) {
    std::string masked;
    std::size_t copied = 0;
    for (auto scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t host = scheme + 3;
        const auto end = text.find_first_of("/?# \t\n\"'", host);
        const std::string_view authority = text.substr(host, end - host);
        const auto at = authority.rfind('@');
        // Without an "@" the URL has no user info and stays in the copied remainder.
        if (at == std::string_view::npos) continue;
        masked.append(text.substr(copied, host - copied)).append("***");
        // Copying resumes at the "@", so it is kept after the "***".
        copied = host + at;
    }
    masked.append(text.substr(copied));
    return masked;
}

ToolResult execute_run_process_once(const ChildRun& run,
                                    const std::shared_ptr<const ManagedPython>& python) {
    const auto start = Clock::now();
    // Resolution runs before the log object exists, so a cancelled or failed resolution emits none
    // of the events below.
    const auto resolution = resolve_cancellable(run, python);
    if (!resolution) return ToolResult::error("Command cancelled");
    if (!*resolution) return ToolResult::error(resolution->error());
    const ResolvedProcessTarget& target = **resolution;
    // Even a resolved program may still be refused by the Python check for this working directory.
    if (auto refused = validate_python_process_target(target.program, run.place.cwd))
        return ToolResult::error(std::move(*refused));

    RunLog log(run, start);
    log.program = target.program;
    log.spawn_start(target);

    platform::ProcessCommand command;
    command.program = target.program;
    command.args = target.args;
    command.working_directory = run.place.cwd;
    command.environment = platform::environment_with(target.env);

    platform::ProcessWait wait;
    // The time-out limits silence, not total run time; a value that cannot be counted leaves no
    // limit at all.
    wait.inactivity_timeout = inactivity_limit(run.timeout_secs);
    wait.cancel = run.cancel;
    // Killing the whole group on stop also ends descendants that keep the output streams open.
    wait.on_stop = platform::StopAction::KillGroup;
    wait.keep = platform::OutputKeep::Tail;
    wait.output_limit = kHeadBytes;
    wait.tail_bytes = kTailBytes;
    bool spawned = false;
    // Runs once the child exists; `spawned` later tells a wait error apart from a start failure.
    wait.on_spawn = [&](pid_t pid) {
        spawned = true;
        log.pid = std::to_string(pid);
        log.event(LogLevel::info, "run_process command spawn done", "spawn_done",
                  {{"program", log.program}, {"pid", log.pid}, {"elapsed_ms", log.elapsed_ms()}});
    };
    // Only the first chunk of each stream matters here, because it fixes that stream's
    // first-output time.
    wait.on_output = [&](platform::OutputStream stream, std::string_view) {
        auto& first = stream == platform::OutputStream::Stdout ? log.first_stdout_ms
                                                               : log.first_stderr_ms;
        if (!first) first = log.elapsed();
    };
    // The throttle starts counting before the spawn, so the first interim snapshot comes more than
    // 100 ms after this point.
    auto last_snapshot = Clock::now();
    if (run.progress) {
        wait.on_captured = [&](const platform::CapturedOutput& out,
                               const platform::CapturedOutput& err) {
            if (Clock::now() - last_snapshot <= kSnapshotInterval) return;
            run.progress(snapshot_of(out, err));
            last_snapshot = Clock::now();
        };
    }

    const auto finished = platform::run_process(command, wait);
    if (!finished) {
        if (spawned) {
            log.event(LogLevel::warn, "run_process command wait error", "wait_error",
                      {{"program", log.program}, {"pid", log.pid},
                       {"elapsed_ms", log.elapsed_ms()}, {"error", finished.error().message}});
        } else {
            log.event(LogLevel::warn, "run_process command failed to start", "spawn_error",
                      {{"program", log.program}, {"elapsed_ms", log.elapsed_ms()},
                       {"error", finished.error().message}});
        }
        return ToolResult::error("Error: " + finished.error().message);
    }
    // A final snapshot of the whole capture is sent whenever a progress callback exists,
    // regardless of the throttle.
    if (run.progress) run.progress(snapshot_of(finished->stdout_output, finished->stderr_output));

    // A child that has not exited stopped for the time-out or the token; any end other than
    // `TimedOut` is reported as cancellation.
    if (!finished->child_exited) {
        const bool timed_out = finished->end == platform::RunEnd::TimedOut;
        const std::string timeout = fmt::format("{}", run.timeout_secs);
        log.event(LogLevel::warn, "run_process command interrupted",
                  timed_out ? "timeout" : "cancelled",
                  {{"program", log.program}, {"pid", log.pid}, {"elapsed_ms", log.elapsed_ms()},
                   {"timeout_secs", timeout}});
        log.event(LogLevel::warn, "run_process command interrupt cleanup done",
                  "interrupt_cleanup_done",
                  {{"program", log.program}, {"pid", log.pid}, {"elapsed_ms", log.elapsed_ms()}});
        return ToolResult::error(timed_out ? timed_out_message(run.timeout_secs)
                                           : std::string("Command cancelled"));
    }

    // A missing status is treated as a default-constructed `ExitStatus`.
    const platform::ExitStatus status = finished->status.value_or(platform::ExitStatus{});
    const bool success = status.success();
    if (platform::log_enabled(LogLevel::info, kLogTarget)) {
        log.event(LogLevel::info, "run_process command wait done", "wait_done",
                  {{"program", log.program}, {"pid", log.pid}, {"elapsed_ms", log.elapsed_ms()},
                   {"status", status_text(status)},
                   {"stdout_len", std::to_string(finished->stdout_output.total())},
                   {"stderr_len", std::to_string(finished->stderr_output.total())},
                   {"first_stdout_ms", optional_text(log.first_stdout_ms)},
                   {"first_stderr_ms", optional_text(log.first_stderr_ms)}});
    }
    // Stderr is decoded only when the warning will actually be logged.
    if (!success && platform::log_enabled(LogLevel::warn, kLogTarget)) {
        const std::string stderr_text =
            decode_process_output(finished->stderr_output.bytes);
        log.event(LogLevel::warn, "run_process command exited with error", "process_error",
                  {{"program", log.program}, {"pid", log.pid}, {"elapsed_ms", log.elapsed_ms()},
                   {"status", status_text(status)},
                   {"message", process_error_message(status.exit_code, stderr_text)}});
    }
    // A failed exit still goes through `finalize_output` with its code and success flag, rather
    // than becoming an early error result.
    return finalize_output(stream_of(finished->stdout_output), stream_of(finished->stderr_output),
                           status.exit_code, success);
}

}  // namespace tools::run_process
