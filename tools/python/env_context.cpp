/*
 * Builds and checks the Python execution contexts of a host directory H.
 * prepare_managed_python_context either reuses a workspace-bound H/.venv whose interpreter exists
 * or hands the work to ensure_python_environment. cached_context_is_valid and
 * prewarmed_context_is_valid decide whether an earlier context still fits the base version and
 * host directory, and validate_controlled_python_context is the last guard that what runs is
 * H/.venv/bin/python.
 */
#include "tools/python/env_context.h"

#include <fmt/format.h>

#include "tools/python/env_files.h"
#include "tools/python/env_host_dir.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutsideVenv =
    "resolved Python interpreter is outside the controlled venv; execution was blocked to avoid "
    "using a system Python";

}  // namespace

std::optional<std::string> auto_managed_signal_reason(const fs::path& workspace) {
    // Only the interpreter's existence is tested, on the workspace path as given, not its version.
    if (path_exists(python_path_in_venv(workspace / ".venv")))
        return std::string(kReasonExistingRuntime);
    return std::nullopt;
}

EnvPairs managed_python_environment(const fs::path& host_dir, const std::optional<fs::path>& venv,
                                    const std::optional<fs::path>& extra_path_dir,
                                    bool workspace_bound) {
    EnvPairs env = build_environment(venv, extra_path_dir, workspace_uv_cache_dir(host_dir));
    env.emplace_back("KESTRUNE_PYTHON_RUNTIME_ROOT", host_dir.string());
    env.emplace_back("KESTRUNE_PYTHON_RUNTIME_MODE", workspace_bound ? "workspace" : "session-scratch");
    return env;
}

std::expected<ResolvedPythonExecutionContext, std::string> prepare_managed_python_context(
    const fs::path& host_dir, bool workspace_bound, const std::optional<fs::path>& extra_path_dir,
    const DetectedRuntimes& runtimes, const RuntimeInfo& base) {
    const fs::path venv = host_dir / ".venv";
    const fs::path python = python_path_in_venv(venv);
    // This path skips ensure_python_environment, so neither the project files nor the recorded
    // version are looked at here; a session-scratch H always goes through the full preparation.
    if (workspace_bound && path_exists(python)) {
        PythonExecutionContext context{python.string(), {},
                                       managed_python_environment(host_dir, venv, extra_path_dir, true),
                                       venv.string(), true};
        return ResolvedPythonExecutionContext{std::move(context), std::string(kReasonForcedManaged)};
    }
    auto context =
        ensure_python_environment(host_dir, base, runtimes, extra_path_dir, workspace_bound);
    if (!context) return std::unexpected(std::move(context.error()));
    return ResolvedPythonExecutionContext{std::move(*context), std::string(kReasonForcedManaged)};
}

bool cached_context_is_valid(const CachedPythonContext& cached, std::string_view version,
                             const fs::path& host_dir) {
    if (cached.python_version != version || !same_host_dir(cached.host_dir, host_dir)) return false;
    const auto& venv = cached.resolved.context.venv;
    // A context without a venv stays valid only when it was built with `allow_without_venv`.
    if (!venv) return cached.resolved.allow_without_venv;
    const auto rebuild = needs_recreate(*venv, version);
    // An unreadable pyvenv.cfg gives an error, and that counts as invalid, just as a needed
    // rebuild does.
    return rebuild && !*rebuild;
}

bool prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved,
                                const fs::path& host_dir, std::string_view base_version) {
    // Normalising lets "v3.12.1 " match a recorded "3.12.1". The same version is used for both the
    // cache entry and the expected one, so only the venv's own record can fail here.
    const std::string version = normalize_python_version(base_version);
    return cached_context_is_valid(CachedPythonContext{resolved, version, host_dir}, version,
                                   host_dir);
}

std::expected<ResolvedPythonExecutionContext, std::string> validate_controlled_python_context(
    const fs::path& host_dir, ResolvedPythonExecutionContext resolved) {
    const auto& context = resolved.context;
    if (!context.venv) return std::unexpected(std::string(kOutsideVenv));
    // Canonical forms let links and relative spellings compare equal. Because `expected_python` is
    // derived from the context's own venv, the two equalities together pin the interpreter to
    // H/.venv/bin/python.
    const fs::path venv = canonical_or_given(*context.venv);
    const fs::path expected_venv = canonical_or_given(host_dir / ".venv");
    const fs::path expected_python = canonical_or_given(python_path_in_venv(*context.venv));
    const fs::path python = canonical_or_given(context.python);
    if (venv == expected_venv && python == expected_python) return resolved;
    return std::unexpected(fmt::format("{}: {}", kOutsideVenv, context.python));
}

}  // namespace tools::python
