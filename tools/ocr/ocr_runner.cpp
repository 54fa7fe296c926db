/*
 * Runs OCR through an external runner. The embedded script is written atomically into the runtime
 * directory. run_runner then prepares the runtime and starts its shim with the request encoded as
 * JSON. It waits under an optional deadline and the cancellation token, and turns the process's
 * end, exit status and output into a tool result.
 */
#include "tools/ocr/ocr_runner.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/cancellation_token.h"
#include "platform/json.h"
#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "tools/ocr/ocr_runtime.h"

namespace embedded {
std::string_view ocr_runner_script();
}

namespace tools::ocr {
namespace {

namespace fs = std::filesystem;

// Longer limits run without a deadline, which a larger count would overflow.
constexpr std::uint64_t kLongestTimeoutSeconds = std::uint64_t{1} << 32;

// Output is decoded lossily, so invalid UTF-8 from the runner becomes replacement text rather than
// an error; white space at both ends is then dropped.
std::string trimmed_text(const std::string& bytes) {
    return std::string(platform::trim_white_space(platform::decode_utf8_lossy(bytes)));
}

ToolResult runner_outcome(const platform::ProcessResult& run) {
    if (run.end == platform::RunEnd::TimedOut) return ToolResult::error("OCR runner timed out");
    if (run.end == platform::RunEnd::Cancelled) return ToolResult::error(std::string(kOcrCancelled));
    const std::string out = trimmed_text(run.stdout_output.bytes);
    // A missing exit status counts as failure just as a non-success one does. The reason comes
    // from stderr, and from stdout only when stderr is blank after trimming.
    if (!run.status || !run.status->success()) {
        const std::string err = trimmed_text(run.stderr_output.bytes);
        return ToolResult::error("OCR runner failed: " + (err.empty() ? out : err));
    }
    // A successful exit with only white space as output is still an error, so a successful
    // result's text is never empty.
    if (out.empty()) return ToolResult::error("OCR runner returned empty output");
    return ToolResult::text(out);
}

}  // namespace

std::string encode_runner_request(const RunnerRequest& request) {
    // An absent path is written as null, so the "path" key is always present.
    const platform::OrderedJson value = {
        {"action", request.action},
        {"path", request.path ? platform::OrderedJson(*request.path) : platform::OrderedJson(nullptr)},
        {"includeBoxes", request.include_boxes},
        {"maxTextChars", request.max_text_chars},
        {"table", request.table},
    };
    return platform::write_json(value);
}

std::expected<fs::path, std::string> write_runner_script(const fs::path& runtime_dir) {
    std::error_code error;
    fs::create_directories(runtime_dir, error);
    if (error)
        return std::unexpected(fmt::format("failed to create OCR runtime dir {}: {}",
                                           runtime_dir.string(),
                                           platform::os_error_text(error.value())));
    const fs::path script = runtime_dir / kRunnerFileName;
    if (auto written = platform::replace_file_atomically(script, embedded::ocr_runner_script()); !written)
        return std::unexpected(fmt::format("failed to write OCR runner {}: {}", script.string(),
                                           written.error().message()));
    return script;
}

ToolResult run_runner(const RunnerRequest& request, std::uint64_t timeout_seconds,
                      const platform::CancellationToken* cancel) {
    auto environment = ensure_ocr_runtime(cancel);
    if (!environment) return ToolResult::error(environment.error());
    // A cancellation that arrives during runtime setup stops the call here, before any process
    // starts.
    if (cancel != nullptr && cancel->is_cancelled()) return ToolResult::error(std::string(kOcrCancelled));
    const fs::path shim = shim_path(*environment);
    platform::ProcessCommand command{
        shim.string(), {}, environment->root_dir,
        platform::environment_with({{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}}),
        encode_runner_request(request)};
    platform::ProcessWait wait;
    // A value such as 30 sets a deadline 30 seconds from now; above 2^32, no deadline is set and
    // the wait ends only when the runner ends or is cancelled.
    if (timeout_seconds <= kLongestTimeoutSeconds)
        wait.deadline = platform::ProcessWait::Clock::now() +
                        std::chrono::seconds(static_cast<std::int64_t>(timeout_seconds));
    wait.cancel = cancel;
    wait.on_stop = platform::StopAction::KillGroup;
    auto run = platform::run_process(command, wait);
    if (!run)
        return ToolResult::error(
            fmt::format("failed to start OCR runner shim {}: {}", shim.string(), run.error().message));
    return runner_outcome(*run);
}

}  // namespace tools::ocr
