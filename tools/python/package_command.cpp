/*
 * Classifies uv invocations into package command kinds, labels failed runs' error text through
 * ordered substring groups, and records each attempt's outcome.
 * record_python_package_command_result loads the global health state, or makes a fresh one, and
 * updates the source's record before writing it back. It then updates the host directory's index
 * policy when a directory is given, ignoring the result of both writes.
 */
#include "tools/python/package_command.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/unicode.h"

namespace tools::python {
namespace {

struct FailureGroup {
    std::string_view failure_class;
    std::vector<std::string_view> substrings;
};

// Tested in order: the first group with a substring in the text names its class.
const std::array<FailureGroup, 5>& failure_groups() {
    // Order decides overlaps. For example, "tls handshake failed because certificate expired"
    // contains "because", so it is "semantic", not "tls". "Name or service not known" matches no
    // semantic substring and becomes "dns". All substrings are lower case to match the lowered
    // text.
    static const std::array<FailureGroup, 5> groups = {{
        {"semantic",
         {"no solution found", "unsatisfiable", "requires-python", "package not found",
          "distribution not found", "unexpected argument", "unexpected option", "unknown option",
          "unrecognized option", "invalid value", "usage:", "because", "404", "not found"}},
        {"tls", {"tls", "certificate", "ssl"}},
        {"timeout", {"timed out", "timeout"}},
        {"dns", {"dns", "name or service not known"}},
        {"server",
         {"429", "500", "502", "503", "504", "server error", "connection refused",
          "connection reset", "network is unreachable", "failed to send request"}},
    }};
    return groups;
}

// "semantic" is not here, so a resolution failure never raises a source's consecutive-failure
// count.
constexpr std::array<std::string_view, 6> kNetworkFailureClasses = {
    "dns", "tls", "server", "network", "timeout", "connect"};

void record_health(GlobalIndexHealthState& state, const PackageCommandOutcome& outcome,
                   std::uint64_t now) {
    // A source id with no record in the state records nothing at all.
    SourceHealthRecord* record = find_source(state, outcome.source_id);
    if (!record) return;
    if (outcome.succeeded) {
        record->last_probe_status = "success";
        record->last_success_at = now;
        record->last_failure_class.reset();
        record->consecutive_failures = 0;
    } else {
        record->last_failure_at = now;
        record->last_failure_class = outcome.failure_class;
        // A failure with no class, or with a non-network class, leaves the count unchanged; the
        // count stops at the uint32 maximum instead of wrapping.
        if (outcome.failure_class && is_network_failure_class(*outcome.failure_class) &&
            record->consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
            ++record->consecutive_failures;
        }
    }
    // Set after either branch, so the record always shows the index of the latest attempt.
    record->index_url = outcome.index_url;
}

void record_policy(WorkspaceIndexPolicyState& policy, const PackageCommandOutcome& outcome,
                   std::uint64_t now) {
    if (!outcome.succeeded) {
        policy.last_failure_at = now;
        policy.last_failure_class = outcome.failure_class;
        // Only an install failure moves last_install_source_id; a lock failure only stamps the
        // time and class.
        if (outcome.kind == PythonPackageCommandKind::Install)
            policy.last_install_source_id = outcome.source_id;
        return;
    }
    policy.last_success_at = now;
    policy.last_failure_class.reset();
    // A success moves the sticky install selection for Install or the canonical pin for Lock.
    // RuntimeExec only stamps the success time.
    switch (outcome.kind) {
        case PythonPackageCommandKind::Install:
            policy.selected_source_id = outcome.source_id;
            policy.selected_index_url = outcome.index_url;
            policy.last_install_source_id = outcome.source_id;
            policy.selection_reason = "successful-install";
            break;
        case PythonPackageCommandKind::Lock:
            policy.canonical_source_id = outcome.source_id;
            policy.canonical_index_url = outcome.index_url;
            policy.last_lock_source_id = outcome.source_id;
            break;
        case PythonPackageCommandKind::RuntimeExec:
            break;
    }
}

}  // namespace

std::string_view package_command_kind_name(PythonPackageCommandKind kind) {
    switch (kind) {
        case PythonPackageCommandKind::Install:
            return "install";
        case PythonPackageCommandKind::Lock:
            return "lock";
        case PythonPackageCommandKind::RuntimeExec:
            return "runtime-exec";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::optional<PythonPackageCommandKind> classify_python_package_process(
    std::string_view program, const std::vector<std::string>& args) {
    // Matching is on the subcommand in args[0]. For example, ("uv", {"pip", "install", "x"}) is
    // Install, while ("uv", {"pip", "list"}) and ("/usr/bin/uv", {"sync"}) are none.
    if (platform::trim_white_space(program) != "uv" || args.empty()) return std::nullopt;
    const std::string& command = args[0];
    if (command == "sync" || command == "lock" || command == "add" || command == "remove")
        return PythonPackageCommandKind::Lock;
    if (command == "run" || command == "venv") return PythonPackageCommandKind::RuntimeExec;
    if (command == "pip" && args.size() > 1 && args[1] == "install")
        return PythonPackageCommandKind::Install;
    return std::nullopt;
}

std::optional<std::string> classify_uv_failure(std::string_view text) {
    // Lowered so that matching ignores case.
    const std::string lower = platform::to_lower(text);
    for (const auto& group : failure_groups()) {
        for (std::string_view substring : group.substrings) {
            if (lower.find(substring) != std::string::npos) return std::string(group.failure_class);
        }
    }
    return std::nullopt;
}

bool is_network_failure_class(std::string_view failure_class) {
    return std::ranges::find(kNetworkFailureClasses, failure_class) != kNetworkFailureClasses.end();
}

PackageCommandOutcome package_command_outcome(PythonPackageCommandKind kind, std::string source_id,
                                              std::string index_url,
                                              const std::optional<std::string>& failure) {
    // Success is the absence of failure text; only failure text is classified.
    return {kind, std::move(source_id), std::move(index_url), !failure,
            failure ? classify_uv_failure(*failure) : std::nullopt};
}

void record_python_package_command_result(const std::optional<std::filesystem::path>& host_dir,
                                          const PackageCommandOutcome& outcome,
                                          const PackageIndexSetting& setting) {
    std::optional<GlobalIndexHealthState> stored;
    // Without a health path, or when the read yields nothing, a fresh state is built from the
    // candidates and the network fingerprint hash. ensure_health_candidates then runs either way.
    if (setting.health_path) stored = read_json_file(*setting.health_path);
    GlobalIndexHealthState state =
        stored ? std::move(*stored)
               : fresh_global_index_health_state(setting.candidates, network_fingerprint_hash());
    ensure_health_candidates(state, setting.candidates);
    // The clock is read once, so the health record and the policy get the same timestamp.
    const std::uint64_t now = setting.clock();
    record_health(state, outcome, now);
    if (setting.health_path) (void)write_json_file(*setting.health_path, state);
    if (!host_dir) return;
    WorkspaceIndexPolicyState policy = usable_policy(read_host_index_policy(*host_dir));
    record_policy(policy, outcome, now);
    (void)write_host_index_policy(*host_dir, policy);
}

}  // namespace tools::python
