// Which directory holds a request's managed Python environment (its runtime host
// directory): the workspace, or the session scratch directory of the run. The rules
// read the file system without locks and never fail: an unusable directory is none.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tools::python {

enum class PythonRuntimeScope {
    Auto,            // absent or any other text: the automatic rule
    Workspace,       // "workspace": the workspace itself
    SessionScratch,  // "session-scratch": the session scratch directory
};

// "workspace" and "session-scratch"; anything else is `Auto`.
PythonRuntimeScope parse_runtime_scope(std::string_view text);

// The workspace's canonical path (as given when that fails); none when absent or not
// a directory.
std::optional<std::filesystem::path> normalize_workspace_dir(
    const std::optional<std::filesystem::path>& workspace);

// The directory directly inside a directory named "scratch" that holds `path`
// (canonical when possible); none when `path` is no directory or has no such ancestor.
std::optional<std::filesystem::path> normalize_session_scratch_dir(const std::filesystem::path& path);

// The normalised workspace when it holds .venv/bin/python and .venv/pyvenv.cfg.
std::optional<std::filesystem::path> workspace_existing_venv(
    const std::optional<std::filesystem::path>& workspace);

// The workspace with an existing venv, else the scratch directory of `runtime_cwd`
// when given, else that of `cwd`.
std::optional<std::filesystem::path> auto_runtime_host_dir(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd);

// The host directory for `scope` (`Auto`: the automatic rule).
std::optional<std::filesystem::path> resolve_runtime_host_dir(
    const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
    const std::optional<std::filesystem::path>& runtime_cwd, PythonRuntimeScope scope);

// Whether two host directories are the same path, compared component by component
// (a trailing separator makes no difference).
bool same_host_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// The form host directories are keyed by: without a trailing separator.
std::filesystem::path host_dir_key(const std::filesystem::path& dir);

}  // namespace tools::python
