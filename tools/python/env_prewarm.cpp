/*
 * Runs Python environment preparation for a host directory on a detached thread and tracks its
 * progress per directory. A process-wide map, filled lazily and never pruned, gives each host
 * directory key one shared state, and every read or change of that state happens under the state's
 * own mutex. Each start or abandon advances the generation, and a worker records its outcome only
 * when its copied generation still matches, so a late worker cannot overwrite newer work.
 * Completed outcomes stay keyed by generation, at most eight, and snapshots expose the latest
 * result in JSON-ready fields.
 */
#include "tools/python/env_prewarm.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "tools/run_process/runtime_detection.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// Past this many completed outcomes, the lowest generations are dropped first.
constexpr std::size_t kKeptOutcomes = 8;

struct PrewarmMap {
    std::shared_mutex mutex;
    std::map<fs::path, std::shared_ptr<PythonRuntimePrewarmState>> states;  // guarded by mutex
};

PrewarmMap& prewarm_map() {
    static PrewarmMap map;
    return map;
}

// Creates the state on first use under the exclusive map lock; the returned shared_ptr keeps it
// alive after that lock is released.
std::shared_ptr<PythonRuntimePrewarmState> state_for(const fs::path& host_dir) {
    PrewarmMap& map = prewarm_map();
    std::unique_lock lock(map.mutex);
    auto& state = map.states[host_dir_key(host_dir)];
    if (!state) state = std::make_shared<PythonRuntimePrewarmState>();
    return state;
}

// `Auto` with a workspace becomes `Workspace`.
PythonRuntimeScope effective_scope(const PrewarmPlace& place) {
    // So a workspace without a venv still hosts the prewarm, instead of the Auto rule falling
    // through to a scratch directory.
    if (place.scope == PythonRuntimeScope::Auto && place.workspace) return PythonRuntimeScope::Workspace;
    return place.scope;
}

std::optional<fs::path> host_dir_of(const PrewarmPlace& place) {
    return resolve_runtime_host_dir(place.cwd, place.workspace, place.runtime_cwd,
                                    effective_scope(place));
}

void next_generation(PythonRuntimePrewarmState& state) {
    // Saturates at the maximum rather than wrapping back to a value an old worker could still
    // hold.
    if (state.generation < std::numeric_limits<std::uint64_t>::max()) ++state.generation;
}

void record_outcome(PythonRuntimePrewarmState& state, std::uint64_t generation,
                    PrewarmOutcome outcome) {
    // Success or failure is read from whether the expected holds a value; a repeated generation
    // replaces its earlier entry.
    state.status = outcome ? PythonRuntimePrewarmStatus::Ready : PythonRuntimePrewarmStatus::Failed;
    state.result = outcome;
    state.last_completed_result = outcome;
    state.completed_results.insert_or_assign(generation, std::move(outcome));
    state.last_completed_generation = generation;
    prune_prewarm_completed_results(state);
}

// What one worker needs, copied at its start.
struct PrewarmJob {
    fs::path host_dir;
    bool workspace_bound = false;
    bool session_scratch = false;
    std::optional<fs::path> bin_dir;
    DetectedRuntimes runtimes;
    RuntimeInfo base;
    std::shared_ptr<PythonRuntimePrewarmState> state;
    std::uint64_t generation = 0;
};

void run_prewarm_worker(const PrewarmJob& job) {
    PrewarmOutcome outcome = prepare_managed_python_context(job.host_dir, job.workspace_bound,
                                                            job.bin_dir, job.runtimes, job.base);
    // A stale worker keeps its outcome out of the state; it removes what it created only when the
    // directory was abandoned and the job was a scratch one, so a workspace environment is never
    // removed here.
    bool remove_created = false;
    {
        std::lock_guard lock(job.state->mutex);
        if (job.state->generation == job.generation) {
            record_outcome(*job.state, job.generation, std::move(outcome));
        } else {
            remove_created = job.state->status == PythonRuntimePrewarmStatus::Abandoned &&
                             job.session_scratch;
        }
        job.state->changed.notify_all();
    }
    // Removal blocks on the file system, so it runs without the state lock.
    if (remove_created) remove_created_environment(job.host_dir);
    std::lock_guard lock(job.state->mutex);
    // Counted down only after any removal, so a waiter seeing zero workers also sees the removal
    // finished.
    --job.state->running_workers;
    job.state->changed.notify_all();
}

}  // namespace

std::string_view prewarm_status_text(PythonRuntimePrewarmStatus status) {
    switch (status) {
        case PythonRuntimePrewarmStatus::Idle: return "idle";
        case PythonRuntimePrewarmStatus::Preparing: return "preparing";
        case PythonRuntimePrewarmStatus::Ready: return "ready";
        case PythonRuntimePrewarmStatus::Failed: return "failed";
        case PythonRuntimePrewarmStatus::Abandoned: return "abandoned";
    }
    return "idle";
}

nlohmann::json PythonRuntimePrewarmSnapshot::to_json() const {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return {{"runtime_host_dir", runtime_host_dir},
            {"generation", generation},
            {"status", prewarm_status_text(status)},
            {"has_workspace_binding", has_workspace_binding},
            {"command", text_or_null(command)},
            {"reason", text_or_null(reason)},
            {"last_error", text_or_null(last_error)}};
}

PythonRuntimePrewarmSnapshot prewarm_snapshot(const fs::path& host_dir,
                                              const PythonRuntimePrewarmState& state) {
    PythonRuntimePrewarmSnapshot snapshot;
    snapshot.runtime_host_dir = host_dir.string();
    snapshot.generation = state.generation;
    snapshot.status = state.status;
    snapshot.has_workspace_binding = state.has_workspace_binding;
    // With no result yet, as while preparing or after an abandon, command, reason and last_error
    // all stay unset.
    if (state.result && *state.result) {
        snapshot.command = (*state.result)->context.python;
        snapshot.reason = (*state.result)->reason;
    } else if (state.result) {
        snapshot.last_error = state.result->error();
    }
    return snapshot;
}

void prune_prewarm_completed_results(PythonRuntimePrewarmState& state) {
    // The map is ordered by generation, so begin() is the oldest outcome.
    while (state.completed_results.size() > kKeptOutcomes)
        state.completed_results.erase(state.completed_results.begin());
}

std::expected<PythonRuntimePrewarmSnapshot, std::string>
start_python_runtime_prewarm_with_runtime_cwd(const PrewarmPlace& place) {
    const auto host_dir = host_dir_of(place);
    if (!host_dir) return std::unexpected(std::string(kNoHostDir));
    const auto bin_dir = runtime_detection::infer_bin_dir();
    const DetectedRuntimes runtimes = DetectedRuntimes::detect(bin_dir);
    const auto base = base_python(runtimes);
    if (!base) return std::unexpected(std::string(kNoBasePython));

    const auto state = state_for(*host_dir);
    std::lock_guard lock(state->mutex);
    // No new job starts while one is running or while a successful result still passes the
    // validity check for this base version; the current snapshot is answered instead.
    if (state->status == PythonRuntimePrewarmStatus::Preparing ||
        (state->result && *state->result &&
         prewarmed_context_is_valid(**state->result, *host_dir, base->version))) {
        return prewarm_snapshot(*host_dir, *state);
    }
    next_generation(*state);
    state->status = PythonRuntimePrewarmStatus::Preparing;
    state->has_workspace_binding = place.workspace.has_value();
    // Cleared so a snapshot taken during preparation shows no earlier command or error.
    state->result.reset();
    const PythonRuntimeScope scope = effective_scope(place);
    // Because effective_scope already turned Auto with a workspace into Workspace, the scratch
    // flag ends up true for every job not bound to a workspace.
    PrewarmJob job{*host_dir,
                   state->has_workspace_binding,
                   scope == PythonRuntimeScope::SessionScratch ||
                       (scope == PythonRuntimeScope::Auto && !place.workspace),
                   bin_dir,
                   runtimes,
                   *base,
                   state,
                   state->generation};
    try {
        // Detached, the job owns its copy of the state pointer, which keeps the state alive until
        // the worker ends.
        std::thread([job = std::move(job)] { run_prewarm_worker(job); }).detach();
    } catch (const std::system_error& error) {
        // A thread that cannot start becomes this generation's failed outcome, and no worker is
        // counted.
        const std::string text =
            fmt::format("failed to start Python runtime preparation: {}", error.what());
        record_outcome(*state, state->generation, std::unexpected(text));
        state->changed.notify_all();
        return std::unexpected(text);
    }
    // The worker's decrement needs this same mutex, which is still held here, so the count cannot
    // drop below zero.
    ++state->running_workers;
    return prewarm_snapshot(*host_dir, *state);
}

std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const PrewarmPlace& place) {
    const auto host_dir = host_dir_of(place);
    if (!host_dir) return std::nullopt;
    PrewarmMap& map = prewarm_map();
    // Only looks the state up, so a directory never started answers none instead of an idle
    // snapshot.
    std::shared_lock map_lock(map.mutex);
    const auto found = map.states.find(host_dir_key(*host_dir));
    if (found == map.states.end()) return std::nullopt;
    std::lock_guard lock(found->second->mutex);
    return prewarm_snapshot(*host_dir, *found->second);
}

void abandon_python_runtime_prewarm_with_runtime_cwd(const PrewarmPlace& place) {
    const auto host_dir = host_dir_of(place);
    if (!host_dir) return;
    const auto state = state_for(*host_dir);
    std::lock_guard lock(state->mutex);
    // Advancing the generation stops a running worker from recording its outcome, and the
    // Abandoned status tells it to remove a scratch environment.
    next_generation(*state);
    state->status = PythonRuntimePrewarmStatus::Abandoned;
    state->result.reset();
    state->changed.notify_all();
}

// Makes nothing; null means no prewarm was ever started or abandoned for this directory.
std::shared_ptr<PythonRuntimePrewarmState> find_prewarm_state(const fs::path& host_dir) {
    PrewarmMap& map = prewarm_map();
    std::shared_lock lock(map.mutex);
    const auto found = map.states.find(host_dir_key(host_dir));
    return found == map.states.end() ? nullptr : found->second;
}

}  // namespace tools::python
