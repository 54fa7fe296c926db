// The managed Python environment of a runtime host directory H: a uv project
// (pyproject.toml, .python-version, uv.lock) with its venv in H/.venv, kept out of
// version control through ".kestrune/" in the nearest .git/info/exclude or a
// .gitignore in the state directory H/.kestrune. Also the pieces the other users of
// the runtime share: the uv step runner, the rebuild check, writing a file only when
// it changes, a managed interpreter's variables and the uv cache and python-tools
// directories.
//
// Everything here blocks (files and child processes) on the caller's thread and
// takes no lock; callers serialise work on one host directory. Failures are texts
// that name the step and the path.
//
// The project files count as the runtime's only when it created them: a marker in
// the state directory lists what it made (created_entries.h: trusted only as the
// runtime wrote it), and only those are rewritten, relocked or removed. A user's pyproject.toml,
// .python-version, uv.lock or .venv is never touched: a venv of the user's that needs a rebuild
// fails the preparation instead. The state directory is used only as a directory of the user's own,
// never through a link (StateDir), and the exclude file only while it stays inside its repository;
// otherwise it is left alone with a warning and the state directory ignores itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/run_process/managed_python.h"
#include "tools/run_process/runtime_detection.h"

namespace tools::python {

using run_process::EnvPairs;
using run_process::PythonExecutionContext;
using runtime_detection::DetectedRuntimes;
using runtime_detection::RuntimeInfo;

// The state directory's name inside a host directory, and the exclude line for it.
inline constexpr std::string_view kStateDirName = ".kestrune";
inline constexpr std::string_view kExcludeLine = ".kestrune/";

// The message when neither a bundled nor a system uv was found.
inline constexpr std::string_view kNoUvRuntime =
    "unable to create an isolated Python environment because no uv runtime is available";

// The version text with every leading "v" removed, then trimmed of white space.
std::string normalize_python_version(std::string_view version);

// H followed by one separator: uv's --directory and working directory, and the
// KESTRUNE_PYTHON_RUNTIME_ROOT of an ensured environment.
std::filesystem::path runtime_root(const std::filesystem::path& host_dir);

// H/.kestrune.
std::filesystem::path state_dir(const std::filesystem::path& host_dir);

// venv/bin/python.
std::filesystem::path python_path_in_venv(const std::filesystem::path& venv);

// Where tool-owned runtimes keep their programs and their uv cache: ".kestrune/
// python-tools/bin" and ".kestrune/uv-cache" in the home directory, else the same
// below `platform::user_temp_dir()`. Neither is created here; an error when there is no home
// and the per-user temporary directory is refused.
struct PythonToolDirectories {
    std::filesystem::path bin;
    std::filesystem::path uv_cache;
};
[[nodiscard]] std::expected<PythonToolDirectories, std::string>
persistent_python_tool_directories();

// UV_CACHE_DIR when set and valid UTF-8; else ".kestrune/uv-cache" in the home
// directory; else H/.kestrune/uv-cache.
std::filesystem::path workspace_uv_cache_dir(const std::filesystem::path& host_dir);

// PATH (venv/bin, the python-tools bin directory, `extra_path_dir`, the inherited
// PATH; empty when an entry holds ":" or the text is not UTF-8), then VIRTUAL_ENV
// and UV_CACHE_DIR for the parts given.
EnvPairs build_environment(const std::optional<std::filesystem::path>& venv,
                           const std::optional<std::filesystem::path>& extra_path_dir,
                           const std::optional<std::filesystem::path>& uv_cache_dir);

// Writes `content` to `path` unless it already holds exactly that (parents created).
// True when it wrote.
[[nodiscard]] std::expected<bool, std::string> write_if_changed_with_status(
    const std::filesystem::path& path, std::string_view content);

// Runs uv (`uv_program`) with `args` in `cwd`, this process's environment with
// `overrides` applied, and waits. The error is "<uv> <args> failed: <detail>" (its
// standard error, else its standard output, else its exit status), or "failed to
// execute <uv>: <system error>".
[[nodiscard]] std::expected<void, std::string> run_process(
    const std::string& uv_program, const std::vector<std::string>& args,
    const std::filesystem::path& cwd, const EnvPairs& overrides);

// Whether the venv must be rebuilt for `expected_version`: missing, without
// bin/python or pyvenv.cfg, without a recorded version, or with another one.
[[nodiscard]] std::expected<bool, std::string> needs_recreate(const std::filesystem::path& venv,
                                                              std::string_view expected_version);

// Makes H's environment usable with `base` (running uv only for what is missing)
// and answers its interpreter with the variables to run it with. `extra_path_dir` is
// the program's own directory when known.
[[nodiscard]] std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const std::filesystem::path& host_dir, const RuntimeInfo& base, const DetectedRuntimes& runtimes,
    const std::optional<std::filesystem::path>& extra_path_dir, bool workspace_bound);

// Removes what the runtime created in H (as its marker lists, and the state
// directory), never following a link; the directory itself and everything else stay.
void remove_created_environment(const std::filesystem::path& host_dir);

// The base interpreter for a managed environment: the bundled Python, else the
// system one.
std::optional<RuntimeInfo> base_python(const DetectedRuntimes& runtimes);
// The bundled uv, else the one on PATH; "" when there is none.
std::string uv_program_of(const DetectedRuntimes& runtimes);

}  // namespace tools::python
