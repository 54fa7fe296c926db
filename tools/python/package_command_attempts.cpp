/*
 * Runs one package command against an ordered list of indexes: the policy's pinned index first,
 * then its failover candidates. Only an install may go on to the next index, and only after a
 * failure whose class is retryable. Each attempt is logged and recorded through
 * record_python_package_command_result before the next step is chosen.
 */
#include "tools/python/package_command_attempts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/log.h"

namespace tools::python {
namespace {

constexpr std::string_view kLogTarget = "tools::run_process";
// A subset of the network classes: "network" and "connect" raise a source's failure count but do
// not move an install to the next index.
constexpr std::array<std::string_view, 4> kRetryableClasses = {"dns", "tls", "server", "timeout"};

void log_attempt(platform::LogLevel level, std::string_view message, const PackageCommandLog& log,
                 PythonPackageCommandKind kind, const PackageIndexAttempt& attempt,
                 std::size_t number, std::size_t max_attempts,
                 const std::optional<std::string>* failure_class = nullptr) {
    // Returns before building any fields when the level is off for this target.
    if (!platform::log_enabled(level, kLogTarget)) return;
    const std::string number_text = std::to_string(number);
    const std::string max_text = std::to_string(max_attempts);
    std::vector<platform::LogField> fields = {
        {"program", log.program},
        {"args", log.args},
        {"cwd", log.cwd},
        {"kind", package_command_kind_name(kind)},
        {"source_id", attempt.source_id},
        {"index_url", attempt.index_url},
        {"attempt", number_text},
        {"max_attempts", max_text},
    };
    // A view of the class itself (or of a literal): the field must outlive this line.
    if (failure_class)
        fields.push_back({"failure_class", failure_class->has_value()
                                               ? std::string_view(**failure_class)
                                               : std::string_view("none")});
    platform::log_event(level, kLogTarget, message, fields);
}

bool may_move_on(const std::optional<std::string>& failure_class) {
    return failure_class &&
           std::ranges::find(kRetryableClasses, *failure_class) != kRetryableClasses.end();
}

}  // namespace

// A pinned index without a source id is attributed to "unknown"; candidates are appended as given,
// even one with the pinned URL.
std::vector<PackageIndexAttempt> package_index_attempts(const PythonPackageCommandPolicy& policy) {
    std::vector<PackageIndexAttempt> attempts;
    if (policy.index_url)
        attempts.push_back({policy.source_id.value_or("unknown"), *policy.index_url});
    for (const auto& candidate : policy.failover_candidates)
        attempts.push_back({candidate.id, candidate.index_url});
    return attempts;
}

std::optional<ToolResult> run_package_index_attempts(
    const PythonPackageCommandPolicy& policy, const std::optional<std::filesystem::path>& host_dir,
    const PackageCommandLog& log, const PackageIndexRun& run, const PackageIndexSetting& setting) {
    const auto attempts = package_index_attempts(policy);
    const bool install = policy.kind == PythonPackageCommandKind::Install;
    // For example, an install with a pinned index and two candidates has 3 attempts; a lock gets
    // 1; with no indexes at all nothing runs and the answer is none.
    const std::size_t max_attempts =
        install ? attempts.size() : std::min<std::size_t>(attempts.size(), 1);
    if (max_attempts == 0) return std::nullopt;
    // No loop condition is needed: the last allowed attempt returns at one of the two returns
    // below.
    for (std::size_t n = 1;; ++n) {
        const PackageIndexAttempt& attempt = attempts[n - 1];
        log_attempt(platform::LogLevel::info, "python-package:index-selected", log, policy.kind,
                    attempt, n, max_attempts);
        ToolResult result = run(attempt.index_url);
        const auto outcome = package_command_outcome(
            policy.kind, attempt.source_id, attempt.index_url,
            result.is_error ? std::optional(joined_text(result)) : std::nullopt);
        if (result.is_error) {
            log_attempt(platform::LogLevel::warn, "python-package:index-result", log, policy.kind,
                        attempt, n, max_attempts, &outcome.failure_class);
        }
        // Every attempt is recorded, success or failure, before deciding whether to stop.
        record_python_package_command_result(host_dir, outcome, setting);
        if (!result.is_error) return result;
        // For example, an install whose first attempt fails "timed out" tries the second index; if
        // that fails "because ..." (semantic) its result is returned. Otherwise the last failing
        // result is returned.
        if (!install || n >= max_attempts || !may_move_on(outcome.failure_class)) return result;
    }
}

}  // namespace tools::python
