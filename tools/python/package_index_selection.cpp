/*
 * Ranks package-index candidates by a score built from each one's health record, and picks one for
 * a Lock or Install command while updating the workspace policy in memory. resolve reads the
 * shared health file and the host policy, probes every candidate when the last pass is stale, and
 * saves the health. It then chooses through resolve_python_package_policy_from_state and writes
 * the policy back only when a choice was made. Lock keeps a canonical source once it is pinned and
 * still found in the health state. Install stays on the last selected source while it has fewer
 * than two consecutive failures, else takes the top-ranked one, and offers the rest as failovers.
 */
#include "tools/python/package_index_selection.h"

#include <algorithm>
#include <limits>

#include "platform/http_curl.h"
#include "tools/python/env_host_dir.h"
#include "tools/python/package_index_probe.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// Tie time of a record with no total time. It is the largest int64 value, so an untimed record
// sorts after any timed record of equal score; two untimed records tie and fall to priority.
constexpr std::uint64_t kNoTieTime = std::numeric_limits<std::int64_t>::max();
// Total times at most this many milliseconds apart count as equal, and priority settles the order.
constexpr std::uint64_t kTieWindowMs = 150;

// `candidate` points into the caller's candidates vector, so entries live only inside
// ranked_candidates.
struct RankedEntry {
    const PackageIndexCandidate* candidate;
    std::int64_t score;
    std::uint64_t tie_time;
};

// An absent or unrecognised status adds nothing.
std::int64_t status_bonus(const std::optional<std::string>& status) {
    if (status == "success") return 10000;
    if (status == "http-error") return -2000;
    if (status == "network-error") return -3000;
    return 0;
}

// Worked example: a success with 0 failures, an 800 ms download signal and a 1200 ms total gives
// 10000 - 0 - 400 - 1200 = 8400. With no times recorded it gives 10000 - 1000 - 2000 = 7000. Times
// are capped at 10000 ms, so the download penalty is at most 5000, and each consecutive failure
// costs 1000.
std::int64_t score_of(const SourceHealthRecord& record) {
    const std::int64_t download_penalty =
        record.last_download_signal_ms
            ? static_cast<std::int64_t>(
                  std::min<std::uint64_t>(*record.last_download_signal_ms, 10000) / 2)
            : 1000;
    const std::int64_t time_penalty =
        record.last_total_ms
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(*record.last_total_ms, 10000))
            : 2000;
    return status_bonus(record.last_probe_status) -
           1000 * static_cast<std::int64_t>(record.consecutive_failures) - download_penalty -
           time_penalty;
}

// Example at equal score: totals of 1000 and 1100 ms (gap 100) fall to priority, where the lower
// value goes first. Totals of 1000 and 1200 ms put 1000 first. With 1000, 1100 and 1200 the middle
// one ties with both ends while the ends do not tie, so this order is not transitive.
bool goes_before(const RankedEntry& a, const RankedEntry& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::uint64_t gap =
        a.tie_time > b.tie_time ? a.tie_time - b.tie_time : b.tie_time - a.tie_time;
    if (gap > kTieWindowMs) return a.tie_time < b.tie_time;
    return a.candidate->priority < b.candidate->priority;
}

// A pinned id found in `health` wins without ranking and leaves `policy` untouched; its URL comes
// from the health record. Otherwise the top-ranked candidate becomes both canonical and selected,
// so later Lock calls reuse it. Lock never carries failovers.
std::optional<PythonPackageCommandPolicy> choose_lock(
    const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates) {
    if (policy.canonical_source_id) {
        if (const auto* pinned = find_source(health, *policy.canonical_source_id))
            return PythonPackageCommandPolicy{
                PythonPackageCommandKind::Lock, pinned->id, pinned->index_url, {}};
    }
    const auto ranked = ranked_candidates(health.sources, candidates);
    if (ranked.empty()) return std::nullopt;
    const auto& best = ranked.front();
    policy.canonical_source_id = best.id;
    policy.canonical_index_url = best.index_url;
    policy.selected_source_id = best.id;
    policy.selected_index_url = best.index_url;
    policy.selection_reason = "initialized-canonical";
    return PythonPackageCommandPolicy{PythonPackageCommandKind::Lock, best.id, best.index_url, {}};
}

// The sticky source is searched in health.sources, not in `candidates`. Ranking happens first
// either way, because the remaining ranked entries become the failover list.
std::optional<PythonPackageCommandPolicy> choose_install(
    const GlobalIndexHealthState& health, WorkspaceIndexPolicyState& policy,
    const std::vector<PackageIndexCandidate>& candidates) {
    auto ranked = ranked_candidates(health.sources, candidates);
    std::optional<PackageIndexCandidate> chosen;
    if (policy.selected_source_id) {
        const auto sticky =
            std::ranges::find_if(health.sources, [&](const SourceHealthRecord& record) {
                return record.id == *policy.selected_source_id && record.consecutive_failures < 2;
            });
        if (sticky != health.sources.end())
            chosen = PackageIndexCandidate{sticky->id, sticky->index_url, sticky->region_hint,
                                           sticky->priority};
    }
    // The sticky source was missing or has failed twice or more in a row, so the best-ranked
    // candidate replaces it.
    if (!chosen) {
        if (ranked.empty()) return std::nullopt;
        chosen = ranked.front();
    }
    policy.selected_source_id = chosen->id;
    policy.selected_index_url = chosen->index_url;
    policy.selection_reason = "auto-install";
    // Drops the chosen index from the failovers. When a sticky source is not among the ranked
    // candidates, nothing is removed.
    std::erase_if(ranked,
                  [&](const PackageIndexCandidate& entry) { return entry.id == chosen->id; });
    return PythonPackageCommandPolicy{PythonPackageCommandKind::Install, chosen->id,
                                      chosen->index_url, std::move(ranked)};
}

// A probe time in the future (the clock was stepped back) tells nothing of the
// health's age, so it counts as stale rather than fresh for ever.
bool is_fresh(const GlobalIndexHealthState& health, std::uint64_t now) {
    if (!health.probed_at || *health.probed_at > now) return false;
    // Example: probed_at 1000 stays fresh up to now = 87400 (gap 86400) and is stale from 87401.
    return now - *health.probed_at <= kProbeFreshSecs;
}

// Probes every candidate and folds the outcomes into `health`; false when `cancel`
// fired, leaving `health` as it was.
bool run_probe_pass(GlobalIndexHealthState& health, const PackageIndexSetting& setting,
                    bool concurrently, const std::optional<platform::CancellationToken>& cancel) {
    if (!platform::curl_api()) {
        // Without an HTTP client nothing is probed; the concurrent form still counts
        // the pass as done.
        if (concurrently) health.probed_at = setting.clock();
        return true;
    }
    // Every probe of the pass shares this client and cancel token.
    const ProbeClient client{platform::HttpClient{}, cancel};
    const auto outcomes = probe_public_indexes_outcomes(client, setting.candidates, concurrently);
    // Cancellation is checked only after all probes return, so a cancelled pass folds in nothing,
    // even outcomes that completed.
    if (cancel && cancel->is_cancelled()) return false;
    // One timestamp, taken after probing, stamps every record and probed_at. Outcomes whose id has
    // no record in `health` are dropped.
    const std::uint64_t now = setting.clock();
    for (const auto& [id, outcome] : outcomes) {
        if (auto* record = find_source(health, id)) apply_probe_outcome(*record, outcome, now);
    }
    health.probed_at = now;
    return true;
}

// RuntimeExec answers before any file is read. A missing health path leaves `stored` empty, and a
// missing host dir gives a default policy. Both writes ignore failure, and the policy is written
// only when a choice exists and a host dir is known.
std::optional<PythonPackageCommandPolicy> resolve(
    const std::optional<fs::path>& host_dir, PythonPackageCommandKind kind,
    const PackageIndexSetting& setting, bool concurrently,
    const std::optional<platform::CancellationToken>& cancel) {
    if (kind == PythonPackageCommandKind::RuntimeExec)
        return PythonPackageCommandPolicy{
            PythonPackageCommandKind::RuntimeExec, std::nullopt, std::nullopt, {}};
    if (setting.candidates.empty()) return std::nullopt;
    std::optional<GlobalIndexHealthState> stored;
    if (setting.health_path) stored = read_json_file(*setting.health_path);
    WorkspaceIndexPolicyState policy =
        host_dir ? usable_policy(read_host_index_policy(*host_dir)) : WorkspaceIndexPolicyState{};
    GlobalIndexHealthState health =
        health_state_for_choice(std::move(stored), setting.candidates, network_fingerprint_hash());
    // The health file is written only after a completed pass; fresh state is used as read.
    if (!is_fresh(health, setting.clock())) {
        if (!run_probe_pass(health, setting, concurrently, cancel)) return std::nullopt;
        if (setting.health_path) (void)write_json_file(*setting.health_path, health);
    }
    auto choice =
        resolve_python_package_policy_from_state(kind, health, policy, setting.candidates);
    if (choice && host_dir) (void)write_host_index_policy(*host_dir, policy);
    return choice;
}

}  // namespace

// Walks `records`, not `candidates`. A candidate with no record never appears, a record naming no
// candidate is skipped, and two records with the same id list that candidate twice. Ties keep
// record order.
std::vector<PackageIndexCandidate> ranked_candidates(
    const std::vector<SourceHealthRecord>& records,
    const std::vector<PackageIndexCandidate>& candidates) {
    std::vector<RankedEntry> entries;
    for (const auto& record : records) {
        const auto candidate = std::ranges::find(candidates, record.id, &PackageIndexCandidate::id);
        if (candidate == candidates.end()) continue;
        entries.push_back(
            {&*candidate, score_of(record), record.last_total_ms.value_or(kNoTieTime)});
    }
    // Insertion sort that moves an entry left only while it strictly goes before its neighbour.
    // This keeps equal entries in place and needs no transitive order, at O(n²) cost.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && goes_before(entries[j], entries[j - 1]); --j)
            std::swap(entries[j], entries[j - 1]);
    }
    std::vector<PackageIndexCandidate> ranked;
    for (const auto& entry : entries) ranked.push_back(*entry.candidate);
    return ranked;
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health,
    WorkspaceIndexPolicyState& policy, const std::vector<PackageIndexCandidate>& candidates) {
    switch (kind) {
        case PythonPackageCommandKind::Lock:
            return choose_lock(health, policy, candidates);
        case PythonPackageCommandKind::Install:
            return choose_install(health, policy, candidates);
        case PythonPackageCommandKind::RuntimeExec:
            break;
    }
    // RuntimeExec gets no choice here; resolve answers it before reaching this call.
    return std::nullopt;
}

std::optional<fs::path> package_index_host_dir(const fs::path& directory,
                                               const std::optional<fs::path>& workspace) {
    // A workspace holding a venv takes precedence over the session scratch directory.
    if (auto workspace_dir = workspace_existing_venv(workspace)) return workspace_dir;
    return normalize_session_scratch_dir(directory);
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_sync(
    const std::optional<fs::path>& host_dir, PythonPackageCommandKind kind,
    const PackageIndexSetting& setting) {
    return resolve(host_dir, kind, setting, false, std::nullopt);
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_async(
    const std::optional<fs::path>& host_dir, PythonPackageCommandKind kind,
    const std::optional<platform::CancellationToken>& cancel, const PackageIndexSetting& setting) {
    return resolve(host_dir, kind, setting, true, cancel);
}

std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const fs::path& directory, const std::optional<fs::path>& workspace, std::string_view program,
    const std::vector<std::string>& args, const PackageIndexSetting& setting) {
    const auto kind = classify_python_package_process(program, args);
    if (!kind) return std::nullopt;
    // A program that is not classified as a package command returns none before any file is
    // touched.
    return resolve_python_package_policy_sync(package_index_host_dir(directory, workspace), *kind,
                                              setting);
}

}  // namespace tools::python
