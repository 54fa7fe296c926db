// The package indexes we choose from and the two files that remember how they did:
// a health file per user, shared by all workspaces and running instances, and a
// policy file per runtime host directory.
//
// Neither file is locked. Each change reads the file, edits the record and writes
// it back whole through a rename, so the last writer wins. A missing, unreadable or
// invalid file reads as absent, silently.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::python {

struct PackageIndexCandidate {
    std::string id;
    std::string index_url;  // the https URL of the simple API, ending in "/simple"
    std::string region_hint;
    std::uint8_t priority = 0;  // smaller is preferred
    bool operator==(const PackageIndexCandidate&) const = default;
};

// The four built-in candidates, in order: "tuna", "ustc", "aliyun", "pypi".
std::vector<PackageIndexCandidate> default_public_index_candidates();

// Whole seconds since the Unix epoch; 0 when the clock is before it.
std::uint64_t now_unix_secs();

// What is known about one index; every optional field is written as null.
struct SourceHealthRecord {
    std::string id{};
    std::string index_url{};
    std::string region_hint{};
    std::uint8_t priority = 0;
    std::optional<std::string> last_probe_status{};  // "success", "http-error", "network-error"
    std::optional<std::uint16_t> last_http_status{};
    std::optional<std::uint64_t> last_ttfb_ms{};
    std::optional<std::uint64_t> last_total_ms{};
    std::optional<std::uint64_t> last_download_signal_ms{};
    std::optional<std::uint64_t> last_success_at{};
    std::optional<std::uint64_t> last_failure_at{};
    std::optional<std::string> last_failure_class{};
    // Network-type command failures since the last successful probe or command.
    std::uint32_t consecutive_failures = 0;
    bool operator==(const SourceHealthRecord&) const = default;
};

// The content of "pypi-index-health.json".
struct GlobalIndexHealthState {
    std::uint32_t version = 0;
    std::string network_fingerprint_hash;
    std::vector<std::string> probe_target_projects;
    std::optional<std::uint64_t> probed_at;   // end of the last probe pass
    std::vector<SourceHealthRecord> sources;  // in the order they were added
    bool operator==(const GlobalIndexHealthState&) const = default;
};

// The content of "pypi-index-policy.json" of one runtime host directory.
struct WorkspaceIndexPolicyState {
    std::uint32_t version = 1;
    std::optional<std::string> canonical_source_id;  // the pin of lock-type commands
    std::optional<std::string> canonical_index_url;
    std::optional<std::string> selected_source_id;  // the sticky install index
    std::optional<std::string> selected_index_url;
    // "initialized-canonical", "auto-install" or "successful-install".
    std::optional<std::string> selection_reason;
    std::optional<std::string> last_lock_source_id;
    std::optional<std::string> last_install_source_id;
    std::optional<std::uint64_t> last_success_at;
    std::optional<std::uint64_t> last_failure_at;
    std::optional<std::string> last_failure_class;
    bool operator==(const WorkspaceIndexPolicyState&) const = default;
};

// ".kestrune/pypi-index-health.json" in the home directory; without a home,
// "pypi-index-health.json" in the per-user temporary directory; none when that is
// refused (the health state then lives in memory for one call).
std::optional<std::filesystem::path> global_index_health_path();

// H/".kestrune"/"pypi-index-policy.json".
std::filesystem::path workspace_index_policy_path(const std::filesystem::path& host_dir);

// The policy file of the runtime host directory H, read and written only through H's
// state directory (StateDir), never through a link. Reading gives none when the file
// or the directory is missing, unreadable or refused; writing makes the directory
// when missing and answers a refusal or failure as text.
std::optional<WorkspaceIndexPolicyState> read_host_index_policy(
    const std::filesystem::path& host_dir);
[[nodiscard]] std::expected<void, std::string> write_host_index_policy(
    const std::filesystem::path& host_dir, const WorkspaceIndexPolicyState& policy);

// The file's record; none when it is missing, not valid UTF-8 or unreadable as a
// record (a missing required key, a key given twice, a wrong type, a number out of
// range, trailing text). Keys the record does not define are ignored.
std::optional<GlobalIndexHealthState> read_json_file(const std::filesystem::path& path);
std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(
    const std::filesystem::path& path);

// The record as the file holds it: two-space pretty JSON, keys in declaration
// order, absent values as null, one "\n" at the end.
std::string health_file_text(const GlobalIndexHealthState& state);
std::string policy_file_text(const WorkspaceIndexPolicyState& policy);

// Writes the record's text, creating missing parent directories; a file that already
// holds exactly that text is left untouched. The error text of a failed write.
[[nodiscard]] std::expected<void, std::string> write_json_file(const std::filesystem::path& path,
                                                               const GlobalIndexHealthState& state);
[[nodiscard]] std::expected<void, std::string> write_json_file(
    const std::filesystem::path& path, const WorkspaceIndexPolicyState& policy);

// SipHash-1-3 (zero keys) of HTTP_PROXY, HTTPS_PROXY, NO_PROXY and the host name,
// each followed by 0xFF, in lower-case hex without leading zeros. An unset variable
// counts as empty.
std::string network_fingerprint_hash();

// Version 1 under `fingerprint`, never probed, one new record per candidate.
GlobalIndexHealthState fresh_global_index_health_state(
    const std::vector<PackageIndexCandidate>& candidates, const std::string& fingerprint);

// The first record of `state` with exactly this id; null when none has it.
SourceHealthRecord* find_source(GlobalIndexHealthState& state, std::string_view id);
const SourceHealthRecord* find_source(const GlobalIndexHealthState& state, std::string_view id);

// Appends a new record for every candidate whose id no record has; existing records
// stay as they are.
void ensure_health_candidates(GlobalIndexHealthState& state,
                              const std::vector<PackageIndexCandidate>& candidates);

// The state as choosing an index may use it: a stored state of version 1 under
// `fingerprint`, completed with the candidates; anything else starts afresh.
GlobalIndexHealthState health_state_for_choice(std::optional<GlobalIndexHealthState> stored,
                                               const std::vector<PackageIndexCandidate>& candidates,
                                               const std::string& fingerprint);

// A stored policy of version 1, else the default policy.
WorkspaceIndexPolicyState usable_policy(std::optional<WorkspaceIndexPolicyState> stored);

// Where the package-index machinery reads its candidates, its health file and the
// time. The defaults are the real ones; tests and benchmarks point them elsewhere.
struct PackageIndexSetting {
    std::vector<PackageIndexCandidate> candidates = default_public_index_candidates();
    std::optional<std::filesystem::path> health_path = global_index_health_path();
    std::function<std::uint64_t()> clock = now_unix_secs;
};

}  // namespace tools::python
