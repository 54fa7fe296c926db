// Preparing a runtime host directory's managed environment ahead of use (a
// prewarm): one state per directory for the life of the process, a detached worker
// thread per started preparation, and the snapshot the host reads.
//
// A state's generation rises with every start of a preparation and every abandon;
// a worker's outcome is recorded only while its generation is current, so a worker
// left running after an abandon changes nothing. Lock order: the map's lock, then
// one state's mutex; the map lock is never taken while a state's is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/python/env_context.h"
#include "tools/python/env_host_dir.h"

namespace tools::python {

enum class PythonRuntimePrewarmStatus { Idle, Preparing, Ready, Failed, Abandoned };

// "idle", "preparing", "ready", "failed", "abandoned".
std::string_view prewarm_status_text(PythonRuntimePrewarmStatus status);

using PrewarmOutcome = std::expected<ResolvedPythonExecutionContext, std::string>;

struct PythonRuntimePrewarmState {
    std::mutex mutex;
    // Woken by every recorded outcome, every stale finish and every abandon.
    std::condition_variable changed;
    // Guarded by `mutex`:
    PythonRuntimePrewarmStatus status = PythonRuntimePrewarmStatus::Idle;
    std::uint64_t generation = 0;
    bool has_workspace_binding = false;
    std::optional<PrewarmOutcome> result;  // of the current generation
    std::optional<std::uint64_t> last_completed_generation;
    std::optional<PrewarmOutcome> last_completed_result;
    std::map<std::uint64_t, PrewarmOutcome> completed_results;  // at most eight
    // Workers started and not yet finished (a stale one finishes after its clean-up).
    int running_workers = 0;
};

// What the host shows of one directory's state.
struct PythonRuntimePrewarmSnapshot {
    std::string runtime_host_dir;
    std::uint64_t generation = 0;
    PythonRuntimePrewarmStatus status = PythonRuntimePrewarmStatus::Idle;
    bool has_workspace_binding = false;
    std::optional<std::string> command;     // the interpreter of a successful result
    std::optional<std::string> reason;      // and its reason
    std::optional<std::string> last_error;  // the text of a failed result

    // The seven keys in ascending order, absent texts as null.
    nlohmann::json to_json() const;
};

// The request's directories and scope, as the python-runtime.* methods read them.
struct PrewarmPlace {
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> workspace;
    std::optional<std::filesystem::path> runtime_cwd;
    PythonRuntimeScope scope = PythonRuntimeScope::Auto;
};

// The state's snapshot. REQUIRES: the state's mutex is held.
PythonRuntimePrewarmSnapshot prewarm_snapshot(const std::filesystem::path& host_dir,
                                              const PythonRuntimePrewarmState& state);

// Keeps the eight newest completed outcomes. REQUIRES: the state's mutex is held.
void prune_prewarm_completed_results(PythonRuntimePrewarmState& state);

// Starts preparing the place's host directory unless a preparation runs or a valid
// result is there, and answers the state as it is then. Blocking (runtime
// detection). Errors: no host directory, no base Python, no worker thread.
[[nodiscard]] std::expected<PythonRuntimePrewarmSnapshot, std::string>
start_python_runtime_prewarm_with_runtime_cwd(const PrewarmPlace& place);

// The state of the place's host directory; none when there is none (nothing is
// created).
std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const PrewarmPlace& place);

// Gives up the place's preparation; a session scratch directory's worker then
// removes what the runtime created there once it ends.
void abandon_python_runtime_prewarm_with_runtime_cwd(const PrewarmPlace& place);

// The state of `host_dir`, none when no prewarm ever touched it. Thread-safe.
std::shared_ptr<PythonRuntimePrewarmState> find_prewarm_state(const std::filesystem::path& host_dir);

}  // namespace tools::python
