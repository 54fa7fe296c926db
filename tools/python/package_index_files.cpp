/*
 * Reads, checks and writes the per-user health file and the per-host policy file, and supplies the
 * candidate list, the clock and the network fingerprint that decide whether a stored health state
 * still applies. Reading goes from file text through a UTF-8 and duplicate-key check to JSON, then
 * field by field through the Field and take helpers; any refused field drops the whole record.
 * Writing builds an OrderedJson in a fixed key order and passes its pretty text to a write that
 * skips unchanged content. health_state_for_choice and usable_policy sit on top: they keep a
 * stored state only when its version is 1 and, for health, its fingerprint matches the current
 * one.
 */
#include "tools/python/package_index_files.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/file_contents.h"
#include "platform/json_member.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/private_dirs.h"
#include "platform/siphash.h"
#include "platform/unicode.h"
#include "tools/path_util.h"
#include "tools/python/env_environment.h"
#include "tools/python/state_dir.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using platform::OrderedJson;

// These bare names are joined onto the home directory, the temporary directory or the host's state
// directory by the path functions below.
constexpr std::string_view kHealthFileName = "pypi-index-health.json";
constexpr std::string_view kPolicyFileName = "pypi-index-policy.json";
// A stored state with any other version is not converted: health_state_for_choice and
// usable_policy replace it with a fresh or default state.
constexpr std::uint32_t kFormatVersion = 1;
// The health and policy files hold a few records; anything larger is not ours.
constexpr std::uint64_t kMaxIndexFileBytes = std::uint64_t{1} << 20;

// A field read from a record, or the record refused.
struct Refused {};
// Refused carries no detail, so callers learn only that the record is unusable, never which key
// failed.
template <class T>
using Field = std::expected<T, Refused>;

// A required string: when string_member yields no string, the whole record is refused.
Field<std::string> required_string(const Json& object, const char* key) {
    const std::string* text = platform::string_member(object, key);
    if (!text) return std::unexpected(Refused{});
    return *text;
}

// An unsigned integer no larger than `max`; floats and negative numbers are refused.
Field<std::uint64_t> unsigned_value(const Json& value, std::uint64_t max) {
    // is_number_unsigned excludes floats and negative integers, so a priority of -1 or 2.5 refuses
    // the record instead of being wrapped or rounded.
    if (!value.is_number_unsigned()) return std::unexpected(Refused{});
    const auto number = value.get<std::uint64_t>();
    // For priority, max is 255, so a stored 300 refuses the record instead of being truncated to
    // 44 by the later static_cast.
    if (number > max) return std::unexpected(Refused{});
    return number;
}

template <class T>
Field<T> required_unsigned(const Json& object, const char* key) {
    const Json* value = platform::json_member(object, key);
    if (!value) return std::unexpected(Refused{});
    // The limit is the target type's own maximum, so the static_cast below cannot lose bits.
    auto number = unsigned_value(*value, std::numeric_limits<T>::max());
    if (!number) return std::unexpected(Refused{});
    return static_cast<T>(*number);
}

template <class T>
Field<std::optional<T>> optional_unsigned(const Json& object, const char* key) {
    const Json* value = platform::json_member(object, key);
    // An absent key and an explicit null both read as an empty optional; any other value that is
    // not an unsigned integer in range refuses the record.
    if (!value || value->is_null()) return std::optional<T>{};
    auto number = unsigned_value(*value, std::numeric_limits<T>::max());
    if (!number) return std::unexpected(Refused{});
    return std::optional<T>(static_cast<T>(*number));
}

Field<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    const Json* value = platform::json_member(object, key);
    // As with numbers, absence and null both mean empty; a number or object in place of a string
    // refuses the record.
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(Refused{});
    return std::optional<std::string>(value->get<std::string>());
}

// Assigns a read field to `target`; false when the record is refused.
template <class T, class U>
bool take(T& target, Field<U> field) {
    // Returning false makes the && chains in the *_from_json functions stop at the first refused
    // field, leaving the rest of the record unread.
    if (!field) return false;
    target = std::move(*field);
    return true;
}

// id, index_url, region_hint, priority and consecutive_failures must be present; every other field
// may be absent or null.
std::optional<SourceHealthRecord> source_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    SourceHealthRecord record;
    const bool ok =
        take(record.id, required_string(value, "id")) &&
        take(record.index_url, required_string(value, "index_url")) &&
        take(record.region_hint, required_string(value, "region_hint")) &&
        take(record.priority, required_unsigned<std::uint8_t>(value, "priority")) &&
        take(record.last_probe_status, optional_string(value, "last_probe_status")) &&
        take(record.last_http_status,
             optional_unsigned<std::uint16_t>(value, "last_http_status")) &&
        take(record.last_ttfb_ms, optional_unsigned<std::uint64_t>(value, "last_ttfb_ms")) &&
        take(record.last_total_ms, optional_unsigned<std::uint64_t>(value, "last_total_ms")) &&
        take(record.last_download_signal_ms,
             optional_unsigned<std::uint64_t>(value, "last_download_signal_ms")) &&
        take(record.last_success_at, optional_unsigned<std::uint64_t>(value, "last_success_at")) &&
        take(record.last_failure_at, optional_unsigned<std::uint64_t>(value, "last_failure_at")) &&
        take(record.last_failure_class, optional_string(value, "last_failure_class")) &&
        take(record.consecutive_failures,
             required_unsigned<std::uint32_t>(value, "consecutive_failures"));
    if (!ok) return std::nullopt;
    return record;
}

std::optional<GlobalIndexHealthState> health_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    GlobalIndexHealthState state;
    // probed_at may be null, meaning never probed; version and the fingerprint are required.
    if (!take(state.version, required_unsigned<std::uint32_t>(value, "version")) ||
        !take(state.network_fingerprint_hash, required_string(value, "network_fingerprint_hash")) ||
        !take(state.probed_at, optional_unsigned<std::uint64_t>(value, "probed_at"))) {
        return std::nullopt;
    }
    const Json* projects = platform::json_member(value, "probe_target_projects");
    const Json* sources = platform::json_member(value, "sources");
    // Both lists must be arrays. A single non-string project or bad source record below rejects
    // the whole file, not just that entry.
    if (!projects || !projects->is_array() || !sources || !sources->is_array()) return std::nullopt;
    for (const Json& project : *projects) {
        if (!project.is_string()) return std::nullopt;
        state.probe_target_projects.push_back(project.get<std::string>());
    }
    for (const Json& source : *sources) {
        auto record = source_from_json(source);
        if (!record) return std::nullopt;
        state.sources.push_back(std::move(*record));
    }
    return state;
}

// Only version is required; every other field accepts absence or null, so a file with fewer keys
// still reads.
std::optional<WorkspaceIndexPolicyState> policy_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    WorkspaceIndexPolicyState policy;
    const bool ok =
        take(policy.version, required_unsigned<std::uint32_t>(value, "version")) &&
        take(policy.canonical_source_id, optional_string(value, "canonical_source_id")) &&
        take(policy.canonical_index_url, optional_string(value, "canonical_index_url")) &&
        take(policy.selected_source_id, optional_string(value, "selected_source_id")) &&
        take(policy.selected_index_url, optional_string(value, "selected_index_url")) &&
        take(policy.selection_reason, optional_string(value, "selection_reason")) &&
        take(policy.last_lock_source_id, optional_string(value, "last_lock_source_id")) &&
        take(policy.last_install_source_id, optional_string(value, "last_install_source_id")) &&
        take(policy.last_success_at, optional_unsigned<std::uint64_t>(value, "last_success_at")) &&
        take(policy.last_failure_at, optional_unsigned<std::uint64_t>(value, "last_failure_at")) &&
        take(policy.last_failure_class, optional_string(value, "last_failure_class"));
    if (!ok) return std::nullopt;
    return policy;
}

// The JSON value of a file's text; none when it is not UTF-8 or not JSON.
std::optional<Json> json_value_of(const std::optional<std::string>& text) {
    // Invalid UTF-8 is refused before parsing. Duplicate keys are refused too, so a file that
    // gives "id" twice reads as absent.
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    platform::JsonParseOptions options;
    options.reject_duplicate_key = platform::reject_all_duplicates();
    auto value = platform::parse_json(*text, options);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The file's JSON value; none when it cannot be read, is not UTF-8 or not JSON.
std::optional<Json> read_json_value(const fs::path& path) {
    // The 1 MiB cap is passed to the read; a file that cannot be read within it yields no text and
    // so reads as absent.
    auto text = platform::read_regular_file(path, kMaxIndexFileBytes);
    return json_value_of(text ? std::optional(std::move(*text)) : std::nullopt);
}

template <class T>
OrderedJson nullable(const std::optional<T>& value) {
    // Absent values are written as an explicit null instead of being omitted; the readers above
    // accept null as absent.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// OrderedJson keeps insertion order, so the order of these assignments is the key order in the
// file.
OrderedJson source_json(const SourceHealthRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["id"] = record.id;
    json["index_url"] = record.index_url;
    json["region_hint"] = record.region_hint;
    json["priority"] = record.priority;
    json["last_probe_status"] = nullable(record.last_probe_status);
    json["last_http_status"] = nullable(record.last_http_status);
    json["last_ttfb_ms"] = nullable(record.last_ttfb_ms);
    json["last_total_ms"] = nullable(record.last_total_ms);
    json["last_download_signal_ms"] = nullable(record.last_download_signal_ms);
    json["last_success_at"] = nullable(record.last_success_at);
    json["last_failure_at"] = nullable(record.last_failure_at);
    json["last_failure_class"] = nullable(record.last_failure_class);
    json["consecutive_failures"] = record.consecutive_failures;
    return json;
}

// The whole text, newline included, is what the write compares against the file on disk, so
// changing this format rewrites every existing file once.
std::string file_text(const OrderedJson& json) { return platform::write_json_pretty(json) + "\n"; }

std::expected<void, std::string> write_text(const fs::path& path, const std::string& text) {
    auto written = write_if_changed_with_status(path, text);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// A value that is not UTF-8 counts as empty, like an unset variable.
std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value && platform::is_valid_utf8(value) ? value : "";
}

std::string host_name() {
    char buffer[256] = {};
    // One byte less than the buffer is passed, so the zero-filled last byte terminates the name
    // even if gethostname truncates it without a terminator. A failure gives "", and the
    // fingerprint then depends only on the proxy variables.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    std::string name(buffer);
    return platform::is_valid_utf8(name) ? name : "";
}

// Only the identifying fields are copied; every probe and failure field starts empty and
// consecutive_failures starts at 0.
SourceHealthRecord new_record(const PackageIndexCandidate& candidate) {
    SourceHealthRecord record;
    record.id = candidate.id;
    record.index_url = candidate.index_url;
    record.region_hint = candidate.region_hint;
    record.priority = candidate.priority;
    return record;
}

}  // namespace

std::vector<PackageIndexCandidate> default_public_index_candidates() {
    // Priorities 0 to 3 follow list order, so list order and preference order agree.
    return {
        {"tuna", "https://pypi.tuna.tsinghua.edu.cn/simple", "cn-mainland", 0},
        {"ustc", "https://mirrors.ustc.edu.cn/pypi/simple", "cn-mainland", 1},
        {"aliyun", "https://mirrors.aliyun.com/pypi/simple", "cn-mainland", 2},
        {"pypi", "https://pypi.org/simple", "global", 3},
    };
}

std::uint64_t now_unix_secs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<fs::path> global_index_health_path() {
    // The home location is used whenever kestrune_user_dir yields a path; the temporary directory
    // is only a fallback.
    if (auto in_home = path::kestrune_user_dir(fs::path(kHealthFileName))) return in_home;
    auto temp = platform::user_temp_dir();
    if (!temp) return std::nullopt;
    return *temp / kHealthFileName;
}

fs::path workspace_index_policy_path(const fs::path& host_dir) {
    return state_dir(host_dir) / kPolicyFileName;
}

std::optional<WorkspaceIndexPolicyState> read_host_index_policy(const fs::path& host_dir) {
    // Missing::absent keeps a read from creating the state directory. An open failure and an
    // absent directory both read as no policy.
    auto dir = StateDir::open(host_dir, StateDir::Missing::absent);
    if (!dir || !*dir) return std::nullopt;
    auto file = (*dir)->read(kPolicyFileName);
    // A read failure and a missing file are likewise treated as no policy.
    if (!file || !*file) return std::nullopt;
    // The text goes through the same UTF-8 and duplicate-key checks as read_json_value.
    auto value = json_value_of(std::move((*file)->text));
    return value ? policy_from_json(*value) : std::nullopt;
}

std::expected<void, std::string> write_host_index_policy(const fs::path& host_dir,
                                                         const WorkspaceIndexPolicyState& policy) {
    // Missing::create makes the state directory on the first write, unlike the read path.
    auto dir = StateDir::open(host_dir, StateDir::Missing::create);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The same text policy_file_text gives for write_json_file, so the file reads back the same
    // way through either reader.
    auto written = (*dir)->write_if_changed(kPolicyFileName, policy_file_text(policy));
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

std::optional<GlobalIndexHealthState> read_json_file(const fs::path& path) {
    auto value = read_json_value(path);
    return value ? health_from_json(*value) : std::nullopt;
}

std::optional<WorkspaceIndexPolicyState> read_workspace_index_policy(const fs::path& path) {
    auto value = read_json_value(path);
    return value ? policy_from_json(*value) : std::nullopt;
}

std::string health_file_text(const GlobalIndexHealthState& state) {
    OrderedJson json = OrderedJson::object();
    json["version"] = state.version;
    json["network_fingerprint_hash"] = state.network_fingerprint_hash;
    json["probe_target_projects"] = state.probe_target_projects;
    json["probed_at"] = nullable(state.probed_at);
    OrderedJson sources = OrderedJson::array();
    for (const auto& record : state.sources) sources.push_back(source_json(record));
    json["sources"] = std::move(sources);
    return file_text(json);
}

std::string policy_file_text(const WorkspaceIndexPolicyState& policy) {
    OrderedJson json = OrderedJson::object();
    json["version"] = policy.version;
    json["canonical_source_id"] = nullable(policy.canonical_source_id);
    json["canonical_index_url"] = nullable(policy.canonical_index_url);
    json["selected_source_id"] = nullable(policy.selected_source_id);
    json["selected_index_url"] = nullable(policy.selected_index_url);
    json["selection_reason"] = nullable(policy.selection_reason);
    json["last_lock_source_id"] = nullable(policy.last_lock_source_id);
    json["last_install_source_id"] = nullable(policy.last_install_source_id);
    json["last_success_at"] = nullable(policy.last_success_at);
    json["last_failure_at"] = nullable(policy.last_failure_at);
    json["last_failure_class"] = nullable(policy.last_failure_class);
    return file_text(json);
}

std::expected<void, std::string> write_json_file(const fs::path& path,
                                                 const GlobalIndexHealthState& state) {
    return write_text(path, health_file_text(state));
}

std::expected<void, std::string> write_json_file(const fs::path& path,
                                                 const WorkspaceIndexPolicyState& policy) {
    return write_text(path, policy_file_text(policy));
}

std::string network_fingerprint_hash() {
    // Each value is written in turn, with a separator per value, so a change to any proxy variable
    // or to the host name changes the hash. health_state_for_choice then discards the stored
    // health state.
    platform::SipHasher hasher;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
        hasher.write_str(environment_text(name));
    hasher.write_str(host_name());
    // Lower-case hex without padding, so the string's length varies with the hash value.
    return fmt::format("{:x}", hasher.finish());
}

GlobalIndexHealthState fresh_global_index_health_state(
    const std::vector<PackageIndexCandidate>& candidates, const std::string& fingerprint) {
    GlobalIndexHealthState state;
    state.version = kFormatVersion;
    state.network_fingerprint_hash = fingerprint;
    // Recorded in the file; the probe itself fetches the projects in kProbeTargetProjects, not
    // this field.
    state.probe_target_projects = {"pip", "packaging", "setuptools"};
    for (const auto& candidate : candidates) state.sources.push_back(new_record(candidate));
    return state;
}

const SourceHealthRecord* find_source(const GlobalIndexHealthState& state, std::string_view id) {
    // A linear search on id. If a file holds the same id twice, only the first record is found,
    // and only it is updated through the mutable overload.
    const auto found = std::ranges::find(state.sources, id, &SourceHealthRecord::id);
    return found == state.sources.end() ? nullptr : &*found;
}

SourceHealthRecord* find_source(GlobalIndexHealthState& state, std::string_view id) {
    const auto found = std::ranges::find(state.sources, id, &SourceHealthRecord::id);
    return found == state.sources.end() ? nullptr : &*found;
}

void ensure_health_candidates(GlobalIndexHealthState& state,
                              const std::vector<PackageIndexCandidate>& candidates) {
    // Unknown candidates are appended after the records already stored. Records whose ids are no
    // longer candidates are kept.
    for (const auto& candidate : candidates) {
        if (!find_source(state, candidate.id)) state.sources.push_back(new_record(candidate));
    }
}

GlobalIndexHealthState health_state_for_choice(std::optional<GlobalIndexHealthState> stored,
                                               const std::vector<PackageIndexCandidate>& candidates,
                                               const std::string& fingerprint) {
    // For example, after HTTPS_PROXY changes the fingerprint differs, so all stored latency and
    // failure history is dropped and every candidate starts with an empty record.
    if (!stored || stored->version != kFormatVersion ||
        stored->network_fingerprint_hash != fingerprint) {
        return fresh_global_index_health_state(candidates, fingerprint);
    }
    ensure_health_candidates(*stored, candidates);
    return std::move(*stored);
}

WorkspaceIndexPolicyState usable_policy(std::optional<WorkspaceIndexPolicyState> stored) {
    // Otherwise the default-constructed policy: its version is already 1 and every other field is
    // empty.
    if (stored && stored->version == kFormatVersion) return std::move(*stored);
    return {};
}

}  // namespace tools::python
