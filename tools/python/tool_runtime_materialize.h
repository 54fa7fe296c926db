// Making a tool-owned Python runtime ready on disk: the owner root with its venv,
// the owner's packages installed through the package-index choice, "manifest.json"
// and one entry link per entry to the companion shim "kestrune-python-shim".
//
// Synchronous and blocking (runs uv and waits for it); run it outside the request
// workers. It takes no lock of its own: callers serialise work on one runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/python/package_index_selection.h"
#include "tools/python/tool_runtime_owner.h"
#include "tools/run_process/runtime_detection.h"

namespace tools::python {

inline constexpr std::string_view kPythonShimName = "kestrune-python-shim";

// What materialisation needs of the machine and of the package-index health state.
struct OwnerRuntimeServices {
    // The directory holding the running executable (and so the shim); none: unknown.
    std::optional<std::filesystem::path> bin_dir;
    // The runtimes found for `bin_dir`; asked only when uv must run.
    std::function<runtime_detection::DetectedRuntimes()> detect_runtimes;
    // The uv cache directory shared by tool-owned runtimes.
    std::filesystem::path uv_cache_dir;
    // The index policy of a uv package command run in `directory`; none when it is
    // not a package command or no policy applies.
    std::function<std::optional<PythonPackageCommandPolicy>(const std::filesystem::path& directory,
                                                            const std::string& program,
                                                            const std::vector<std::string>& args)>
        resolve_policy;
    // Records the outcome of an install attempt on one index (`failure` is the
    // attempt's error text, none on success).
    std::function<void(const std::filesystem::path& directory, const std::string& source_id,
                       const std::string& index_url, const std::optional<std::string>& failure)>
        record_result;
};

// The services of this process: the executable's directory, the process-wide
// runtime detection, the shared uv cache, and the package-index choice and
// recording of `setting` (no workspace: the host directory comes from the owner
// root alone). Fails when there is no home directory and the per-user temporary
// one is refused.
[[nodiscard]] std::expected<OwnerRuntimeServices, std::string> default_owner_runtime_services(
    const PackageIndexSetting& setting = {});

// Creates or refreshes the runtime `hint` describes and returns its directories; the
// first failing step's text otherwise (see the .cpp for the steps and texts). A
// runtime whose interpreter exists and whose manifest lists the same packages takes
// the fast path: no detection and no child process.
[[nodiscard]] std::expected<PythonScriptRuntimeEnvironment, std::string>
materialize_python_runtime_owner(const PythonRuntimeOwnerHint& hint,
                                 const OwnerRuntimeServices& services);
[[nodiscard]] std::expected<PythonScriptRuntimeEnvironment, std::string>
materialize_python_runtime_owner(const PythonRuntimeOwnerHint& hint);

// Makes `shim_path` a symbolic link to "kestrune-python-shim" in `bin_dir` (the
// executable's directory; none fails with "failed to locate Kestrune binary
// directory"). A link already pointing there is left alone; any other entry
// (not a directory) is replaced.
[[nodiscard]] std::expected<void, std::string> write_owner_shim_executable(
    const std::filesystem::path& shim_path, const std::optional<std::filesystem::path>& bin_dir);
[[nodiscard]] std::expected<void, std::string> write_owner_shim_executable(
    const std::filesystem::path& shim_path);

// Mode 0755 for a shim that is not a symbolic link; links are left as they are.
[[nodiscard]] std::expected<void, std::string> set_owner_shim_executable_permissions(
    const std::filesystem::path& shim_path);

}  // namespace tools::python
