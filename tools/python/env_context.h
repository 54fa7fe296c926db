// The execution context of a runtime host directory: its managed interpreter with
// the reason the managed runtime was chosen, and the checks that decide whether a
// context built earlier (by a prewarm or kept in the context cache) may still run.
// No shared state; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/python/env_environment.h"

namespace tools::python {

// Why the managed runtime was chosen.
inline constexpr std::string_view kReasonExistingRuntime = "auto-existing-runtime";
inline constexpr std::string_view kReasonNoWorkspaceBinding = "auto-no-workspace-binding";
inline constexpr std::string_view kReasonForcedManaged = "forced-managed";

// The refusals shared by the prewarm and the resolution.
inline constexpr std::string_view kNoBasePython =
    "unable to create an isolated Python environment because no base Python runtime is "
    "available";
inline constexpr std::string_view kNoHostDir =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling "
    "back to a system Python";

struct ResolvedPythonExecutionContext {
    PythonExecutionContext context;
    std::string reason;
    bool allow_without_venv = false;
};

// A resolved context with what it was built for.
struct CachedPythonContext {
    ResolvedPythonExecutionContext resolved;
    std::string python_version;  // normalised base version
    std::filesystem::path host_dir;
};

// "auto-existing-runtime" when `workspace`/.venv/bin/python exists (as given).
std::optional<std::string> auto_managed_signal_reason(const std::filesystem::path& workspace);

// `build_environment` (venv, extra, H's uv cache) with KESTRUNE_PYTHON_RUNTIME_ROOT = H
// and KESTRUNE_PYTHON_RUNTIME_MODE = "workspace" or "session-scratch".
EnvPairs managed_python_environment(const std::filesystem::path& host_dir,
                                    const std::optional<std::filesystem::path>& venv,
                                    const std::optional<std::filesystem::path>& extra_path_dir,
                                    bool workspace_bound);

// A prewarm's context: a workspace-bound H whose venv has its interpreter is reused
// as it is; anything else is ensured. Reason "forced-managed".
[[nodiscard]] std::expected<ResolvedPythonExecutionContext, std::string>
prepare_managed_python_context(const std::filesystem::path& host_dir, bool workspace_bound,
                               const std::optional<std::filesystem::path>& extra_path_dir,
                               const DetectedRuntimes& runtimes, const RuntimeInfo& base);

// Built for `version` and `host_dir`, and its venv (when it has one) still records
// that version.
bool cached_context_is_valid(const CachedPythonContext& cached, std::string_view version,
                             const std::filesystem::path& host_dir);

// `cached_context_is_valid` for a prewarm's result and the base interpreter's
// (unnormalised) version.
bool prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved,
                                const std::filesystem::path& host_dir,
                                std::string_view base_version);

// The last check before a context runs: its venv is H/.venv and its interpreter is
// that venv's bin/python (links resolved).
[[nodiscard]] std::expected<ResolvedPythonExecutionContext, std::string>
validate_controlled_python_context(const std::filesystem::path& host_dir,
                                   ResolvedPythonExecutionContext resolved);

}  // namespace tools::python
