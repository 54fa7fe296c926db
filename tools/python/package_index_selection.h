// Picks the package index for a uv command: candidates ranked by their recorded
// health, then kept or switched according to the host directory's policy (lock-type
// commands stay on a pinned index, installs stick to the last good one and fall back
// to the next). Probes run when the last pass is over a day old.
//
// Never fails: a bad file is replaced, a failed write is ignored, and when no
// candidate ranks the command runs without an index. Holds no lock or cache; every
// call reads both files again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancellation_token.h"
#include "tools/python/package_command.h"
#include "tools/python/package_index_files.h"

namespace tools::python {

// The result of a choice: the index for UV_DEFAULT_INDEX and, for an install, the
// further indexes to try, best first. `source_id` and `index_url` are both present
// for Install and Lock and both absent for RuntimeExec.
struct PythonPackageCommandPolicy {
    PythonPackageCommandKind kind = PythonPackageCommandKind::Install;
    std::optional<std::string> source_id;
    std::optional<std::string> index_url;
    std::vector<PackageIndexCandidate> failover_candidates;
    bool operator==(const PythonPackageCommandPolicy&) const = default;
};

// Probing happens when the last pass is more than this many seconds old.
inline constexpr std::uint64_t kProbeFreshSecs = 86400;

// The candidates whose records appear in `records`, best first: by score, then by
// total time when those differ by more than 150 ms, else by priority. A stable
// insertion sort in file order, since that window makes the order non-transitive.
std::vector<PackageIndexCandidate> ranked_candidates(
    const std::vector<SourceHealthRecord>& records,
    const std::vector<PackageIndexCandidate>& candidates);

// The choice for `kind` (Install or Lock) from the two records; updates `policy` in
// memory. None when no candidate ranks.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_from_state(
    PythonPackageCommandKind kind, const GlobalIndexHealthState& health,
    WorkspaceIndexPolicyState& policy, const std::vector<PackageIndexCandidate>& candidates);

// The runtime host directory of package commands run in `directory` for
// `workspace`: the workspace when it holds a venv, else the session scratch
// directory of `directory`; none when neither (no policy file is then kept).
std::optional<std::filesystem::path> package_index_host_dir(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& workspace);

// Loads, probes when needed (the candidates one after another), chooses and saves.
// RuntimeExec answers at once and touches no file. Blocking.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_sync(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const PackageIndexSetting& setting = {});

// The same, probing all candidates at once. When `cancel` fires during the probes the
// pass is dropped: nothing is written and the answer is none.
std::optional<PythonPackageCommandPolicy> resolve_python_package_policy_async(
    const std::optional<std::filesystem::path>& host_dir, PythonPackageCommandKind kind,
    const std::optional<platform::CancellationToken>& cancel = std::nullopt,
    const PackageIndexSetting& setting = {});

// The blocking choice for `program` with `args` run in `directory`; none when that
// is no package command.
std::optional<PythonPackageCommandPolicy> resolve_python_package_process_policy(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& workspace,
    std::string_view program, const std::vector<std::string>& args,
    const PackageIndexSetting& setting = {});

}  // namespace tools::python
