// Choosing the package index of a uv package command: the candidates ranked by their
// health records, combined with the runtime host directory's policy (a pinned index
// for lock-type commands, a sticky index with failover for installs). The drivers
// load both files, probe when the health data is older than a day, choose and save.
//
// Nothing here reports an error: unreadable files are replaced, write failures are
// ignored, and a choice that finds no candidate gives none (the command then runs
// without an index). No lock and no cache: every call reads both files again.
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
