/*
 * Prepares a tool-owned Python runtime on disk. It validates the owner hint, derives the runtime's
 * directories from the sanitised owner id, and creates the bin, root and uv cache directories.
 * When the venv interpreter exists and the stored manifest already lists the wanted packages, it
 * skips straight ahead; otherwise it detects a base Python and uv, creates the venv and installs
 * the packages one index attempt at a time. It then writes the manifest and points one shim link
 * per tool and per script at the shim in the executable's directory. Every outside dependency
 * comes through OwnerRuntimeServices, whose default lambdas hold a copy of the
 * PackageIndexSetting.
 */
#include "tools/python/tool_runtime_materialize.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "tools/python/env_context.h"
#include "tools/python/env_environment.h"
#include "tools/python/env_files.h"
#include "tools/python/package_command.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// Formats a std::error_code by its numeric value through the platform's OS error text.
std::string system_text(const std::error_code& error) { return platform::os_error_text(error.value()); }

// One uv run on one index (or on uv's own default when `index_url` is none).
struct IndexAttempt {
    // The policy's source id, used only to record the attempt's outcome; none for the unlabelled
    // default attempt.
    std::optional<std::string> label;
    // None leaves UV_DEFAULT_INDEX unset, so uv uses its own default index.
    std::optional<std::string> index_url;
};

// create_directories also succeeds when the directory already exists, so this is safe to repeat on
// every run; the error text names `what` and the path.
std::expected<void, std::string> create_dir(const fs::path& dir, std::string_view what) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(fmt::format("failed to create owner {} {}: {}", what, dir.string(),
                                           system_text(error)));
    return {};
}

// The base interpreter handed to `uv venv --python` and the uv program that runs every child
// process of one preparation.
struct UvPrograms {
    std::string python;
    std::string uv;
};

// Runtime detection runs only here, so the fast path of materialisation never pays for it. An
// empty uv string means no uv was found and yields kNoUvRuntime.
std::expected<UvPrograms, std::string> choose_programs(const OwnerRuntimeServices& services) {
    const auto runtimes = services.detect_runtimes();
    const std::optional<RuntimeInfo> python = base_python(runtimes);
    if (!python) return std::unexpected(std::string(kNoBasePython));
    std::string uv = uv_program_of(runtimes);
    if (uv.empty()) return std::unexpected(std::string(kNoUvRuntime));
    return UvPrograms{python->path, std::move(uv)};
}

// Never returns an empty list. Without a policy there is one default attempt. With a policy, the
// primary index comes first (or an unlabelled default attempt when the policy has no index_url),
// then each failover candidate in order. For example, index A with candidates B and C gives the
// attempts A, B, C.
std::vector<IndexAttempt> index_attempts(const std::optional<PythonPackageCommandPolicy>& policy) {
    if (!policy) return {IndexAttempt{}};
    std::vector<IndexAttempt> attempts;
    if (policy->index_url)
        attempts.push_back({policy->source_id, policy->index_url});
    else
        attempts.push_back({});
    for (const auto& candidate : policy->failover_candidates)
        attempts.push_back({candidate.id, candidate.index_url});
    return attempts;
}

// Installs `packages` into the venv, trying each index of the policy in turn until
// one succeeds; the last failure otherwise.
std::expected<void, std::string> install_packages(const OwnerRuntimeServices& services,
                                                  const PythonScriptRuntimeEnvironment& environment,
                                                  const std::string& uv, const fs::path& python,
                                                  const std::vector<std::string>& packages) {
    // One argument list serves both policy resolution and every run, so the policy is chosen for
    // the exact command. For example, packages {"rich", "httpx"} give: pip install --python <venv
    // python> rich httpx.
    std::vector<std::string> args = {"pip", "install", "--python", python.string()};
    args.insert(args.end(), packages.begin(), packages.end());
    // An empty resolve_policy function counts as no policy, which yields the single default
    // attempt.
    const auto policy = services.resolve_policy
                            ? services.resolve_policy(environment.root_dir, uv, args)
                            : std::nullopt;
    std::string failure;
    for (const auto& attempt : index_attempts(policy)) {
        // The environment is rebuilt for each attempt, so the index of a failed attempt never
        // leaks into the next one.
        EnvPairs env = {{"UV_CACHE_DIR", services.uv_cache_dir.string()}};
        if (attempt.index_url) env.emplace_back("UV_DEFAULT_INDEX", *attempt.index_url);
        auto run = run_process(uv, args, environment.root_dir, env);
        // Only attempts that name both a source and an index are recorded, success or failure; the
        // default attempt leaves no record.
        if (attempt.label && attempt.index_url && services.record_result) {
            services.record_result(environment.root_dir, *attempt.label, *attempt.index_url,
                                   run ? std::nullopt : std::optional(run.error()));
        }
        if (run) return {};
        // Only the latest failure text is kept. Because there is always at least one attempt,
        // `failure` holds a real uv error whenever the loop ends.
        failure = std::move(run.error());
    }
    return std::unexpected(std::move(failure));
}

// Creates the venv when its interpreter is missing and installs the packages unless
// the stored manifest already lists them.
std::expected<void, std::string> prepare_venv(const PythonRuntimeOwnerHint& hint,
                                              const OwnerRuntimeServices& services,
                                              const PythonScriptRuntimeEnvironment& environment,
                                              const fs::path& python,
                                              const std::vector<std::string>& packages) {
    auto programs = choose_programs(services);
    if (!programs) return std::unexpected(std::move(programs.error()));
    // The venv is built only when its interpreter is missing. --allow-existing lets uv reuse a
    // half-built venv directory, and --no-python-downloads limits uv to the detected base
    // interpreter.
    if (!path_exists(python)) {
        const std::vector<std::string> args = {"venv", environment.venv_dir.string(), "--python",
                                               programs->python, "--allow-existing", "--seed",
                                               "--no-python-downloads"};
        auto venv = run_process(programs->uv, args, environment.root_dir,
                                {{"UV_CACHE_DIR", services.uv_cache_dir.string()}});
        // uv's error text is passed back unchanged.
        if (!venv) return venv;
    }
    // Installation is skipped when there are no packages, or when the stored manifest's install
    // list equals the wanted list in the same order.
    if (packages.empty() || owner_manifest_requirements_match(environment.manifest_path, hint))
        return {};
    return install_packages(services, environment, programs->uv, python, packages);
}

// The entry name is trimmed before it becomes the shim's file name; validation has already limited
// it to ASCII letters, digits, '.', '_' and '-'. For a link, the permission step changes nothing.
std::expected<void, std::string> link_entry(const fs::path& bin_dir, std::string_view name,
                                            const std::optional<fs::path>& exe_dir) {
    const fs::path shim = bin_dir / std::string(platform::trim_white_space(name));
    if (auto written = write_owner_shim_executable(shim, exe_dir); !written) return written;
    return set_owner_shim_executable_permissions(shim);
}

}  // namespace

std::expected<OwnerRuntimeServices, std::string> default_owner_runtime_services(
    const PackageIndexSetting& setting) {
    // Fails when the persistent tool directories cannot be found; the uv cache directory is taken
    // from them.
    auto directories = persistent_python_tool_directories();
    if (!directories) return std::unexpected(std::move(directories.error()));
    OwnerRuntimeServices services;
    services.bin_dir = runtime_detection::infer_bin_dir();
    // The lambda holds its own copy of bin_dir, so later changes to services.bin_dir do not affect
    // detection.
    services.detect_runtimes = [bin_dir = services.bin_dir] {
        return runtime_detection::DetectedRuntimes::detect(bin_dir);
    };
    services.uv_cache_dir = directories->uv_cache;
    // `setting` is copied into both lambdas, so the services stay valid after the caller's setting
    // is gone. No workspace is passed (std::nullopt), so the host directory comes from `directory`
    // alone.
    services.resolve_policy = [setting](const fs::path& directory, const std::string& program,
                                        const std::vector<std::string>& args) {
        return resolve_python_package_process_policy(directory, std::nullopt, program, args,
                                                     setting);
    };
    services.record_result = [setting](const fs::path& directory, const std::string& source_id,
                                       const std::string& index_url,
                                       const std::optional<std::string>& failure) {
        // Each attempt is recorded as an Install outcome under the package-index host directory of
        // the runtime root.
        record_python_package_command_result(
            package_index_host_dir(directory, std::nullopt),
            package_command_outcome(PythonPackageCommandKind::Install, source_id, index_url,
                                    failure),
            setting);
    };
    return services;
}

std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const PythonRuntimeOwnerHint& hint) {
    // Uses the default PackageIndexSetting.
    auto services = default_owner_runtime_services();
    if (!services) return std::unexpected(std::move(services.error()));
    return materialize_python_runtime_owner(hint, *services);
}

std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const PythonRuntimeOwnerHint& hint, const OwnerRuntimeServices& services) {
    // Validation comes before any directory is made, so an invalid hint leaves the disk untouched;
    // it also resolves the source root and the script targets.
    if (auto valid = validate_python_runtime_owner(hint); !valid)
        return std::unexpected(std::move(valid.error()));
    auto environment = python_script_runtime_environment(sanitize_python_owner_id(hint.id));
    if (!environment) return environment;
    // bin_dir sits under root_dir, so this first call already creates the root as well; the root
    // call after it then succeeds without doing anything.
    if (auto made = create_dir(environment->bin_dir, "bin dir"); !made)
        return std::unexpected(std::move(made.error()));
    if (auto made = create_dir(environment->root_dir, "root dir"); !made)
        return std::unexpected(std::move(made.error()));
    if (auto made = create_dir(services.uv_cache_dir, "uv cache dir"); !made)
        return std::unexpected(std::move(made.error()));

    const fs::path python = python_path_in_venv(environment->venv_dir);
    const auto packages = owner_runtime_packages(hint);
    // The fast path needs an existing interpreter plus an empty package list or a matching
    // manifest. It runs no detection and no uv process.
    const bool fast = path_exists(python) && (packages.empty() || owner_manifest_requirements_match(
                                                                 environment->manifest_path, hint));
    if (!fast) {
        if (auto prepared = prepare_venv(hint, services, *environment, python, packages); !prepared)
            return std::unexpected(std::move(prepared.error()));
        // This is checked again after preparation, because uv can succeed and still leave no
        // interpreter at the expected venv path.
        if (!path_exists(python))
            return std::unexpected(
                fmt::format("owner Python runtime missing interpreter: {}", python.string()));
    }

    auto manifest = owner_manifest_value(hint);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The manifest is written only after the venv is ready. If an install fails, the previous
    // manifest stays, its old requirement list does not match, and the next run takes the slow
    // path again.
    if (auto written = write_if_changed_with_status(environment->manifest_path,
                                                    platform::write_json_pretty(*manifest));
        !written)
        return std::unexpected(std::move(written.error()));
    // Tools are linked by executable name and scripts by entry name. The first failure stops the
    // loop, and links made before it stay in place.
    for (const auto& tool : hint.tools)
        if (auto linked = link_entry(environment->bin_dir, tool.executable, services.bin_dir); !linked)
            return std::unexpected(std::move(linked.error()));
    for (const auto& script : hint.scripts)
        if (auto linked = link_entry(environment->bin_dir, script.name, services.bin_dir); !linked)
            return std::unexpected(std::move(linked.error()));
    return environment;
}

std::expected<void, std::string> write_owner_shim_executable(const fs::path& shim_path) {
    // Uses the executable's directory as the process infers it.
    return write_owner_shim_executable(shim_path, runtime_detection::infer_bin_dir());
}

std::expected<void, std::string> write_owner_shim_executable(const fs::path& shim_path,
                                                             const std::optional<fs::path>& bin_dir) {
    if (!bin_dir) return std::unexpected("failed to locate Kestrune binary directory");
    // The target is made absolute because a relative link target would be resolved from the link's
    // own directory, not from the current one.
    const fs::path target = fs::absolute(*bin_dir / kPythonShimName);
    if (!path_exists(target))
        return std::unexpected(
            fmt::format("missing Kestrune Python shim executable: {}", target.string()));
    std::error_code error;
    fs::create_directories(shim_path.parent_path(), error);
    if (error) return std::unexpected("failed to create parent dir: " + system_text(error));
    // A link that already points at the target is kept, so repeated runs cause no churn.
    // ranges::equal compares the two paths component by component.
    if (fs::is_symlink(fs::symlink_status(shim_path, error))) {
        const fs::path stored = fs::read_symlink(shim_path, error);
        if (!error && std::ranges::equal(stored, target)) return {};
    }
    // Any other entry, such as a regular file or a stale link, is removed first. unlink refuses
    // directories, so a directory at this path yields an error.
    if (fs::symlink_status(shim_path, error).type() != fs::file_type::not_found) {
        if (::unlink(shim_path.c_str()) != 0)
            return std::unexpected(fmt::format("failed to remove existing shim {}: {}",
                                               shim_path.string(), platform::os_error_text(errno)));
    }
    fs::create_symlink(target, shim_path, error);
    if (error)
        return std::unexpected(fmt::format("failed to symlink Python shim {} to {}: {}",
                                           target.string(), shim_path.string(), system_text(error)));
    return {};
}

std::expected<void, std::string> set_owner_shim_executable_permissions(const fs::path& shim_path) {
    struct stat entry {};
    if (::lstat(shim_path.c_str(), &entry) != 0)
        return std::unexpected(
            fmt::format("failed to stat {}: {}", shim_path.string(), platform::os_error_text(errno)));
    if (S_ISLNK(entry.st_mode)) return {};
    // lstat runs first because chmod follows links and would otherwise change the mode of the shim
    // binary itself. This second stat follows the path and fails if the entry vanished in between.
    if (::stat(shim_path.c_str(), &entry) != 0)
        return std::unexpected(
            fmt::format("failed to stat {}: {}", shim_path.string(), platform::os_error_text(errno)));
    if (::chmod(shim_path.c_str(), 0755) != 0)
        return std::unexpected(
            fmt::format("failed to chmod {}: {}", shim_path.string(), platform::os_error_text(errno)));
    return {};
}

}  // namespace tools::python
