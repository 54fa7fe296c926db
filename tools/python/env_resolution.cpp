/*
 * Resolves which managed Python context a run uses. resolution_inputs finds the runtimes, the base
 * interpreter and the host directory. resolve_python_execution_context_with_runtime_cwd first
 * takes the outcome of the directory's prewarm, waiting while one is preparing, and otherwise
 * falls back to a per-directory cache entry: one caller builds outside the lock while the others
 * wait on the entry's condition variable. resolve_shell_environment_with_runtime_cwd only reads
 * kept contexts or an existing `.venv` and never builds. managed_python hands both out through one
 * shared ManagedPythonRuntime.
 */
#include "tools/python/env_resolution.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "tools/python/env_files.h"
#include "tools/python/env_host_dir.h"
#include "tools/python/env_prewarm.h"
#include "tools/run_process/runtime_detection.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// One directory's cached context; `creating` is true while one caller builds without holding
// `mutex`, so other callers wait on `changed` instead of building too.
struct PythonContextCacheEntryState {
    std::mutex mutex;
    std::condition_variable changed;  // woken by every outcome of a build
    std::optional<CachedPythonContext> cached;  // guarded by mutex
    bool creating = false;                      // guarded by mutex
};

// Keyed by host_dir_key of the directory; no code here removes entries, so an entry's shared_ptr
// stays reachable from the map once made.
struct ContextCache {
    std::shared_mutex mutex;
    std::map<fs::path, std::shared_ptr<PythonContextCacheEntryState>> entries;  // guarded by mutex
};

// A function-local static, so it is built on first use, and that initialisation is thread-safe.
ContextCache& context_cache() {
    static ContextCache cache;
    return cache;
}

// Exclusive lock because operator[] may insert; the returned shared_ptr lets the caller use the
// entry after the map lock is released.
std::shared_ptr<PythonContextCacheEntryState> cache_entry_for(const fs::path& host_dir) {
    ContextCache& cache = context_cache();
    std::unique_lock lock(cache.mutex);
    auto& entry = cache.entries[host_dir_key(host_dir)];
    if (!entry) entry = std::make_shared<PythonContextCacheEntryState>();
    return entry;
}

// What the resolution works with: the host directory, the base interpreter and the
// program's own directory.
struct ResolutionInputs {
    fs::path host_dir;
    DetectedRuntimes runtimes;
    RuntimeInfo base;
    std::string version;  // normalised base version
    std::optional<fs::path> bin_dir;
};

// The base Python is checked before the host directory, so with both missing the error is
// kNoBasePython.
std::expected<ResolutionInputs, std::string> resolution_inputs(const run_process::RunPlace& place) {
    ResolutionInputs inputs;
    inputs.bin_dir = runtime_detection::infer_bin_dir();
    inputs.runtimes = DetectedRuntimes::detect(inputs.bin_dir);
    const auto base = base_python(inputs.runtimes);
    if (!base) return std::unexpected(std::string(kNoBasePython));
    const auto host_dir = auto_runtime_host_dir(place.cwd, place.workspace, place.runtime_cwd);
    if (!host_dir) return std::unexpected(std::string(kNoHostDir));
    inputs.host_dir = *host_dir;
    inputs.base = *base;
    inputs.version = normalize_python_version(base->version);
    return inputs;
}

// The outcome of the directory's prewarm, after waiting for a running one.
std::optional<PrewarmOutcome> prewarm_outcome(const fs::path& host_dir) {
    // None when no prewarm ever touched the directory, so the caller falls through to the cache.
    const auto state = find_prewarm_state(host_dir);
    if (!state) return std::nullopt;
    std::unique_lock lock(state->mutex);
    // The generation is captured first so the wait also ends on an abandon or restart. For
    // example, waiting on generation 5 when an abandon moves it to 6 wakes this caller even though
    // status never left Preparing.
    const std::uint64_t generation = state->generation;
    state->changed.wait(lock, [&] {
        return state->status != PythonRuntimePrewarmStatus::Preparing ||
               state->generation != generation;
    });
    // The captured generation's own outcome is searched first among the kept completed results,
    // then in the last completed one. Only then is the current result taken for Ready or Failed,
    // and that result may belong to a later generation.
    if (const auto found = state->completed_results.find(generation);
        found != state->completed_results.end()) {
        return found->second;
    }
    if (state->last_completed_generation == generation) return state->last_completed_result;
    if (state->status == PythonRuntimePrewarmStatus::Ready ||
        state->status == PythonRuntimePrewarmStatus::Failed) {
        return state->result;
    }
    return std::nullopt;
}

// When the workspace's existing venv is this host directory, its `.venv` is used as it is, without
// ensure_python_environment; a missing interpreter there reports kNoHostDir.
std::expected<PythonExecutionContext, std::string> build_context(const ResolutionInputs& inputs,
                                                                 const run_process::RunPlace& place) {
    const fs::path& host_dir = inputs.host_dir;
    const auto existing = workspace_existing_venv(place.workspace);
    if (existing && same_host_dir(*existing, host_dir)) {
        const fs::path venv = host_dir / ".venv";
        const fs::path python = python_path_in_venv(venv);
        if (!path_exists(python)) return std::unexpected(std::string(kNoHostDir));
        return PythonExecutionContext{python.string(), {},
                                      build_environment(venv, inputs.bin_dir, std::nullopt),
                                      venv.string(), true};
    }
    return ensure_python_environment(host_dir, inputs.base, inputs.runtimes, inputs.bin_dir, false);
}

std::expected<ResolvedPythonExecutionContext, std::string> resolve_through_cache(
    const ResolutionInputs& inputs, const run_process::RunPlace& place) {
    const auto entry = cache_entry_for(inputs.host_dir);
    {
        // Rechecks after every wake-up: an invalid cached context is dropped, and the loop waits
        // only while another caller is building, so the first caller to find no valid cache and no
        // builder becomes the builder.
        std::unique_lock lock(entry->mutex);
        while (true) {
            if (entry->cached && cached_context_is_valid(*entry->cached, inputs.version, inputs.host_dir))
                return entry->cached->resolved;
            entry->cached.reset();
            if (!entry->creating) break;
            entry->changed.wait(lock);
        }
        entry->creating = true;
    }
    // Built without the entry lock held, so readers such as kept_environment are not held up by
    // uv.
    auto built = build_context(inputs, place);
    std::lock_guard lock(entry->mutex);
    entry->creating = false;
    // Cleared and notified before the result is checked, so waiters wake even when the build
    // failed. Because failures are not cached, one of them then builds again.
    entry->changed.notify_all();
    if (!built) return std::unexpected(std::move(built.error()));
    // The reason is kReasonExistingRuntime when the workspace carries an auto-managed signal, else
    // kReasonNoWorkspaceBinding.
    const bool signalled = place.workspace && auto_managed_signal_reason(*place.workspace);
    ResolvedPythonExecutionContext resolved{
        std::move(*built),
        std::string(signalled ? kReasonExistingRuntime : kReasonNoWorkspaceBinding)};
    auto validated = validate_controlled_python_context(inputs.host_dir, std::move(resolved));
    // Only a context that passes validation is cached, tagged with the base version and directory
    // that cached_context_is_valid compares later.
    if (validated) entry->cached = CachedPythonContext{*validated, inputs.version, inputs.host_dir};
    return validated;
}

// The environment of a usable context kept by the prewarm or the cache, if any.
std::optional<EnvPairs> kept_environment(const ResolutionInputs& inputs) {
    if (const auto state = find_prewarm_state(inputs.host_dir)) {
        std::lock_guard lock(state->mutex);
        // Only a Ready prewarm holding a successful outcome counts. It is wrapped as a
        // CachedPythonContext with the current version so the same validity check applies.
        if (state->status == PythonRuntimePrewarmStatus::Ready && state->result && *state->result) {
            const CachedPythonContext kept{**state->result, inputs.version, inputs.host_dir};
            if (cached_context_is_valid(kept, inputs.version, inputs.host_dir))
                return kept.resolved.context.env;
        }
    }
    ContextCache& cache = context_cache();
    // A shared lock suffices because this only looks entries up; while the map lock is held, the
    // entry's mutex is held just for the check and never waited on for a build.
    std::shared_lock map_lock(cache.mutex);
    const auto found = cache.entries.find(host_dir_key(inputs.host_dir));
    if (found == cache.entries.end()) return std::nullopt;
    std::lock_guard lock(found->second->mutex);
    const auto& cached = found->second->cached;
    // An entry that is being rebuilt is skipped even if an old context is still there.
    if (!found->second->creating && cached &&
        cached_context_is_valid(*cached, inputs.version, inputs.host_dir)) {
        return cached->resolved.context.env;
    }
    return std::nullopt;
}

class ManagedPythonRuntime final : public run_process::ManagedPython {
public:
    std::expected<PythonExecutionContext, std::string> execution_context(
        const run_process::RunPlace& place) const override {
        auto resolved = resolve_python_execution_context_with_runtime_cwd(place);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        return std::move(resolved->context);
    }

    EnvPairs shell_environment(const run_process::RunPlace& place) const override {
        return resolve_shell_environment_with_runtime_cwd(place);
    }
};

}  // namespace

// A failed prewarm outcome is returned as the error without trying the cache. A successful one
// that fails prewarmed_context_is_valid falls through to resolve_through_cache.
std::expected<ResolvedPythonExecutionContext, std::string>
resolve_python_execution_context_with_runtime_cwd(const run_process::RunPlace& place) {
    const auto inputs = resolution_inputs(place);
    if (!inputs) return std::unexpected(inputs.error());
    if (auto outcome = prewarm_outcome(inputs->host_dir)) {
        if (!*outcome) return std::unexpected(std::move(outcome->error()));
        if (prewarmed_context_is_valid(**outcome, inputs->host_dir, inputs->base.version))
            return validate_controlled_python_context(inputs->host_dir, std::move(**outcome));
    }
    return resolve_through_cache(*inputs, place);
}

EnvPairs resolve_shell_environment_with_runtime_cwd(const run_process::RunPlace& place) {
    const auto inputs = resolution_inputs(place);
    // The program directory is inferred here as well so the fallback still has it when
    // resolution_inputs failed.
    const auto bin_dir = runtime_detection::infer_bin_dir();
    if (!inputs) return build_environment(std::nullopt, bin_dir, std::nullopt);
    if (auto env = kept_environment(*inputs)) return std::move(*env);
    const fs::path& host_dir = inputs->host_dir;
    const fs::path venv = host_dir / ".venv";
    if (path_exists(python_path_in_venv(venv)) && path_exists(venv / "pyvenv.cfg")) {
        // `rebuild && !*rebuild`: the check must succeed and say no rebuild is needed; a failed
        // check falls to the PATH-only environment.
        if (const auto rebuild = needs_recreate(venv, inputs->version); rebuild && !*rebuild) {
            const auto existing = workspace_existing_venv(place.workspace);
            return managed_python_environment(host_dir, venv, bin_dir,
                                              existing && same_host_dir(*existing, host_dir));
        }
    }
    return build_environment(std::nullopt, bin_dir, std::nullopt);
}

// One static instance, shared by every caller.
std::shared_ptr<const run_process::ManagedPython> managed_python() {
    static const auto instance = std::make_shared<const ManagedPythonRuntime>();
    return instance;
}

}  // namespace tools::python
