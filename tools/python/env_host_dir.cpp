/*
 * Picks the directory that hosts a request's managed Python environment from the workspace, the
 * runtime working directory and the current directory. The scope selects the rule: Workspace takes
 * only the workspace, SessionScratch only a scratch directory, and Auto prefers a workspace that
 * already holds a venv, then the scratch directory of the runtime working directory, then that of
 * cwd. Candidates are canonicalised when possible, and a missing or unsuitable directory gives
 * none rather than an error.
 */
#include "tools/python/env_host_dir.h"

#include "tools/python/env_files.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> scratch_dir_of(const std::optional<fs::path>& dir) {
    if (!dir) return std::nullopt;
    return normalize_session_scratch_dir(*dir);
}

}  // namespace

PythonRuntimeScope parse_runtime_scope(std::string_view text) {
    if (text == "workspace") return PythonRuntimeScope::Workspace;
    if (text == "session-scratch") return PythonRuntimeScope::SessionScratch;
    return PythonRuntimeScope::Auto;
}

std::optional<fs::path> normalize_workspace_dir(const std::optional<fs::path>& workspace) {
    if (!workspace || !directory_exists(*workspace)) return std::nullopt;
    return canonical_or_given(*workspace);
}

std::optional<fs::path> normalize_session_scratch_dir(const fs::path& path) {
    if (!directory_exists(path)) return std::nullopt;
    // The key form drops a trailing separator first, so the first parent_path climbs a real level.
    // For /s/scratch/run1/sub, run1's parent is scratch, so /s/scratch/run1 is returned;
    // /s/scratch itself climbs to the root and gives none.
    fs::path current = host_dir_key(canonical_or_given(path));
    while (current.has_relative_path()) {
        const fs::path parent = current.parent_path();
        if (parent.filename() == "scratch") return current;
        current = parent;
    }
    return std::nullopt;
}

std::optional<fs::path> workspace_existing_venv(const std::optional<fs::path>& workspace) {
    auto dir = normalize_workspace_dir(workspace);
    if (!dir) return std::nullopt;
    const fs::path venv = *dir / ".venv";
    // Both the interpreter and pyvenv.cfg must exist; a half-made venv makes Auto fall through to
    // a scratch directory.
    if (!path_exists(venv / "bin" / "python") || !path_exists(venv / "pyvenv.cfg")) return std::nullopt;
    return dir;
}

std::optional<fs::path> auto_runtime_host_dir(const fs::path& cwd,
                                              const std::optional<fs::path>& workspace,
                                              const std::optional<fs::path>& runtime_cwd) {
    if (auto dir = workspace_existing_venv(workspace)) return dir;
    if (auto dir = scratch_dir_of(runtime_cwd)) return dir;
    return normalize_session_scratch_dir(cwd);
}

std::optional<fs::path> resolve_runtime_host_dir(const fs::path& cwd,
                                                 const std::optional<fs::path>& workspace,
                                                 const std::optional<fs::path>& runtime_cwd,
                                                 PythonRuntimeScope scope) {
    switch (scope) {
        case PythonRuntimeScope::Workspace:
            return normalize_workspace_dir(workspace);
        case PythonRuntimeScope::SessionScratch:
            // Unlike Auto, this never considers the workspace, even one with a ready venv.
            if (auto dir = scratch_dir_of(runtime_cwd)) return dir;
            return normalize_session_scratch_dir(cwd);
        case PythonRuntimeScope::Auto:
            break;
    }
    return auto_runtime_host_dir(cwd, workspace, runtime_cwd);
}

fs::path host_dir_key(const fs::path& dir) {
    fs::path key = dir;
    while (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
    return key;
}

bool same_host_dir(const fs::path& a, const fs::path& b) {
    return host_dir_key(a) == host_dir_key(b);
}

}  // namespace tools::python
