/*
 * Prepares the managed Python environment of a host directory H and the process environment it
 * runs with. ensure_python_environment works in a fixed order: it keeps the state directory out of
 * git, writes pyproject.toml and .python-version, decides from pyvenv.cfg whether the venv must be
 * rebuilt, drops a stale uv.lock, then runs "uv lock" and "uv venv" offline against the base
 * interpreter. Entries it creates in H are recorded through record_created, and those project
 * files, the venv and uv.lock are replaced, cleared or removed only when recorded, so a user's own
 * copies stay put. build_environment assembles PATH, VIRTUAL_ENV and UV_CACHE_DIR;
 * remove_created_environment undoes a preparation.
 */
#include "tools/python/env_environment.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_contents.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/private_dirs.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "tools/path_util.h"
#include "tools/python/created_entries.h"
#include "tools/python/env_files.h"
#include "tools/python/state_dir.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// A project with no dependencies, so that "uv lock" can succeed offline.
constexpr std::string_view kPyproject =
    "[project]\n"
    "name = \"kestrune-ws-runtime\"\n"
    "version = \"1.0.0\"\n"
    "requires-python = \">3.10\"\n"
    "dependencies = []\n";
// Ignores everything in the state directory except this .gitignore itself.
constexpr std::string_view kStateGitignore = "*\n!.gitignore\n";
constexpr std::string_view kUvCacheName = "uv-cache";
constexpr std::uint64_t kMaxExcludeBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxCompareBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kMaxVenvConfigBytes = std::uint64_t{1} << 20;

std::string error_text(const std::error_code& error) {
    return platform::os_error_text(error.value());
}

std::expected<void, std::string> create_dirs(const fs::path& dir, std::string_view what) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return std::unexpected(fmt::format("{}: {}", what, error_text(error)));
    return {};
}

fs::path git_exclude_of(const fs::path& repo) { return repo / ".git" / "info" / "exclude"; }

// The nearest directory at or above `dir` with a ".git/info/exclude".
std::optional<fs::path> find_git_repository(const fs::path& dir) {
    // Walks up through the parents: "/w/a/b" tries /w/a/b, /w/a, /w and /. It stops after trying a
    // root or a path with no relative part. A repository without an info/exclude file is passed
    // over, so an outer one may be found instead.
    for (fs::path current = dir;; current = current.parent_path()) {
        if (entry_exists(git_exclude_of(current))) return current;
        if (!current.has_relative_path() || current.parent_path() == current) return std::nullopt;
    }
}

// The file the exclude file leads to, when that lies inside the repository `repo`
// (the directory holding ".git"); a link out of it, or one that dangles, gives none.
std::optional<fs::path> exclude_inside_repository(const fs::path& exclude, const fs::path& repo) {
    std::error_code error;
    // Resolving every link means the check below tests where a write would really land; a dangling
    // link makes canonical fail and gives none.
    const fs::path target = fs::canonical(exclude, error);
    if (error) return std::nullopt;
    const fs::path root = canonical_or_given(repo);
    // The root must be a whole component-wise prefix of the target, and the target must be longer:
    // root /w with target /w/.git/info/exclude passes, while /etc/exclude or /w itself fails.
    const auto [root_end, target_at] = std::ranges::mismatch(root, target);
    if (root_end != root.end() || target_at == target.end()) return std::nullopt;
    return target;
}

// Adds ".kestrune/" to the exclude file unless a trimmed line already says it. False
// when the file leads out of the repository and is left alone.
std::expected<bool, std::string> ensure_excluded(const fs::path& exclude, const fs::path& repo) {
    // Returning false rather than an error lets ignore_state_dir fall back to a .gitignore.
    const auto target = exclude_inside_repository(exclude, repo);
    if (!target) {
        platform::log_event(platform::LogLevel::warn, "tools::python",
                            "git exclude file leads out of its repository; left alone",
                            {{"path", exclude.string()}});
        return false;
    }
    // The resolved target is read, but errors name the exclude path as the user knows it.
    auto text = platform::read_regular_file(*target, kMaxExcludeBytes);
    if (!text) {
        return std::unexpected(
            fmt::format("failed to read {}: {}", exclude.string(), text.error().message()));
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // CRLF lines and surrounding blanks are tolerated, so an existing line written by hand is
        // recognised and not added twice.
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (platform::trim_white_space(line) == kExcludeLine) return true;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::string updated = std::move(*text);
    // A newline is added first so the new line does not join the file's last one: "foo" becomes
    // "foo\n" followed by the line.
    if (!updated.empty() && !updated.ends_with('\n')) updated += '\n';
    updated += kExcludeLine;
    updated += '\n';
    if (auto written = platform::replace_user_file(*target, updated); !written) {
        return std::unexpected(
            fmt::format("failed to write {}: {}", exclude.string(), written.error().message()));
    }
    return true;
}

// The state directory, made when missing.
std::expected<StateDir, std::string> made_state_dir(const fs::path& host_dir) {
    auto dir = StateDir::open(host_dir, StateDir::Missing::create);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return std::move(**dir);
}

// Keeps the state directory out of version control: a line in the repository's
// exclude file, else a ".gitignore" in the directory itself. A state directory that
// is not ours is refused before anything is written.
std::expected<void, std::string> ignore_state_dir(const fs::path& host_dir) {
    // Opening with `absent` first means an existing state directory that StateDir refuses stops
    // preparation before the exclude file or a .gitignore is touched; a missing one is fine.
    if (auto existing = StateDir::open(host_dir, StateDir::Missing::absent); !existing)
        return std::unexpected(std::move(existing.error()));
    if (const auto repo = find_git_repository(host_dir)) {
        auto excluded = ensure_excluded(git_exclude_of(*repo), *repo);
        if (!excluded) return std::unexpected(std::move(excluded.error()));
        // Done only when the exclude file took the line; a repository whose exclude file leads
        // elsewhere, or no repository at all, takes the .gitignore route below.
        if (*excluded) return {};
    }
    auto dir = made_state_dir(host_dir);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto written = dir->write_if_changed(".gitignore", kStateGitignore);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// Writes one of the project files when it is missing or the runtime's own; a user's
// file stays as it is. True when it wrote.
std::expected<bool, std::string> write_project_file(const fs::path& host_dir, std::string_view name,
                                                    std::string_view content) {
    // A file present but not recorded is the user's: it is left as it is and false is returned. A
    // missing file is written and then recorded, so later runs may update it, as when a recorded
    // .python-version follows a new base version.
    const fs::path path = runtime_root(host_dir) / name;
    const bool ours = created_entries(host_dir).contains(std::string(name));
    if (!ours && entry_exists(path)) return false;
    auto written = write_if_changed_with_status(path, content);
    // A write error passes through unchanged in the same expected<bool> type.
    if (!written) return written;
    if (!ours) {
        if (auto recorded = record_created(host_dir, name); !recorded)
            return std::unexpected(std::move(recorded.error()));
    }
    // True only when the content actually changed; ensure_python_environment relies on this to
    // drop a stale uv.lock.
    return *written;
}

// UV_CACHE_DIR when set and valid UTF-8, else ".kestrune/uv-cache" in the home
// directory; none without either.
std::optional<fs::path> shared_uv_cache_dir() {
    // A value that is not valid UTF-8 is ignored rather than reported.
    if (const char* value = std::getenv("UV_CACHE_DIR");
        value != nullptr && platform::is_valid_utf8(value)) {
        return value;
    }
    return path::kestrune_user_dir(fs::path(kUvCacheName));
}

// Makes the uv cache directory of H; in H's state directory only as one of ours.
std::expected<fs::path, std::string> ensure_uv_cache_dir(const fs::path& host_dir) {
    constexpr std::string_view failed = "failed to create uv cache dir";
    // The shared cache wins; the cache under H's state directory is used only when there is none.
    if (auto shared = shared_uv_cache_dir()) {
        if (auto made = create_dirs(*shared, failed); !made)
            return std::unexpected(std::move(made.error()));
        return *shared;
    }
    auto dir = made_state_dir(host_dir);
    if (!dir) return std::unexpected(fmt::format("{}: {}", failed, dir.error()));
    auto cache = dir->subdirectory(kUvCacheName);
    if (!cache) return std::unexpected(fmt::format("{}: {}", failed, cache.error()));
    return cache;
}

// Clears the venv for a rebuild: only one the runtime made goes; a user's own stays
// and preparation stops with a text that names it.
std::expected<void, std::string> clear_venv_for_rebuild(const fs::path& host_dir,
                                                        const fs::path& venv) {
    std::error_code ignored;
    // With no venv there is nothing to clear.
    if (!entry_exists(venv)) return {};
    if (!created_entries(host_dir).contains(".venv")) {
        return std::unexpected(fmt::format(
            "workspace Python environment {} is not usable (its interpreter is missing or it "
            "records another Python version) and was not created by the runtime, so it is "
            "left in place: repair or remove it, then prepare again",
            venv.string()));
    }
    // Errors from the removal are ignored; the checks after "uv venv" decide whether preparation
    // succeeded.
    fs::remove_all(venv, ignored);
    return {};
}

// The uv step's failure detail: standard error, else standard output, else the status.
std::string failure_detail(const platform::ProcessResult& result) {
    // Standard error is tried before standard output; lossy decoding keeps invalid bytes from
    // failing the report itself.
    for (const auto* stream : {&result.stderr_output, &result.stdout_output}) {
        const std::string text = platform::decode_utf8_lossy(stream->bytes);
        const std::string_view trimmed = platform::trim_white_space(text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string status = "unknown";
    // The exit code is preferred, then the signal; without either, the status reads "unknown".
    if (result.status && result.status->exit_code) {
        status = std::to_string(*result.status->exit_code);
    } else if (result.status && result.status->signal) {
        status = fmt::format("signal {}", *result.status->signal);
    }
    return "process exited with status " + status;
}

// The "version" key wins wherever it appears; the first "version_info" is kept only as a fallback.
// Lines without "=" are skipped, and keys are trimmed. Example: "home = /usr/bin\nversion_info =
// 3.12.1\n" gives "3.12.1".
std::optional<std::string> recorded_version(std::string_view cfg) {
    std::optional<std::string> fallback;
    while (!cfg.empty()) {
        const std::size_t end = cfg.find('\n');
        const std::string_view line = cfg.substr(0, end);
        cfg = end == std::string_view::npos ? std::string_view() : cfg.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = platform::trim_white_space(line.substr(0, equals));
        const std::string value = normalize_python_version(line.substr(equals + 1));
        if (key == "version") return value;
        if (key == "version_info" && !fallback) fallback = value;
    }
    return fallback;
}


}  // namespace

// Strips every leading "v", then trims, so "vv3.12 " gives "3.12".
std::string normalize_python_version(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return std::string(platform::trim_white_space(version));
}

// Appending an empty name adds a trailing separator: "/w" gives "/w/", which is still H itself.
fs::path runtime_root(const fs::path& host_dir) { return host_dir / ""; }

fs::path state_dir(const fs::path& host_dir) { return host_dir / kStateDirName; }

// The POSIX venv layout, bin/python.
fs::path python_path_in_venv(const fs::path& venv) { return venv / "bin" / "python"; }

// Both the home and the temporary fallback use the same python-tools/bin and uv-cache layout.
std::expected<PythonToolDirectories, std::string> persistent_python_tool_directories() {
    if (const auto dot_dir = path::kestrune_user_dir("")) {
        return PythonToolDirectories{*dot_dir / "python-tools" / "bin", *dot_dir / "uv-cache"};
    }
    auto temp = platform::user_temp_dir();
    if (!temp) return std::unexpected(std::move(temp.error()));
    return PythonToolDirectories{*temp / "python-tools" / "bin", *temp / "uv-cache"};
}

fs::path workspace_uv_cache_dir(const fs::path& host_dir) {
    // Chooses the cache as ensure_uv_cache_dir does, but only computes the path and creates
    // nothing.
    return shared_uv_cache_dir().value_or(state_dir(host_dir) / kUvCacheName);
}

EnvPairs build_environment(const std::optional<fs::path>& venv,
                           const std::optional<fs::path>& extra_path_dir,
                           const std::optional<fs::path>& uv_cache_dir) {
    // Order matters: the venv's bin comes first so its python wins, then the persistent tools, the
    // extra directory and finally the inherited PATH. Example: venv "/w/.venv" starts PATH with
    // "/w/.venv/bin".
    std::vector<std::string> entries;
    if (venv) entries.push_back((*venv / "bin").string());
    if (const auto tools = persistent_python_tool_directories()) entries.push_back(tools->bin.string());
    if (extra_path_dir) entries.push_back(extra_path_dir->string());
    std::string path;
    bool joinable = true;
    for (const std::string& entry : entries) {
        joinable = joinable && entry.find(':') == std::string::npos;
        if (!path.empty()) path += ':';
        path += entry;
    }
    if (const char* inherited = std::getenv("PATH")) {
        if (!path.empty()) path += ':';
        path += inherited;
    }
    // If any entry added here contains ":" or the result is not valid UTF-8, PATH is set empty
    // rather than split into wrong entries.
    if (!joinable || !platform::is_valid_utf8(path)) path.clear();
    EnvPairs env{{"PATH", std::move(path)}};
    if (venv) env.emplace_back("VIRTUAL_ENV", venv->string());
    if (uv_cache_dir) env.emplace_back("UV_CACHE_DIR", uv_cache_dir->string());
    return env;
}

std::expected<bool, std::string> write_if_changed_with_status(const fs::path& path,
                                                              std::string_view content) {
    // A link is not followed to compare: it is replaced by the file, its target left.
    if (const auto current =
            platform::read_regular_file(path, kMaxCompareBytes, platform::FinalLink::refuse);
        current && *current == content) {
        // Equal content means no write at all, so the file and its times stay untouched; any
        // failed read leads to a rewrite.
        return false;
    }
    if (auto made = create_dirs(path.parent_path(), "failed to create parent dir"); !made)
        return std::unexpected(std::move(made.error()));
    // Atomic replacement means readers see the old file or the new one, never a half-written one.
    if (auto written = platform::replace_file_atomically(path, content); !written) {
        return std::unexpected(
            fmt::format("failed to write {}: {}", path.string(), written.error().message()));
    }
    return true;
}

// Runs the process in the current environment with `overrides` applied. Failing to start the
// process and exiting unsuccessfully are reported separately, the latter with the full command
// line and failure_detail.
std::expected<void, std::string> run_process(
    const std::string& uv_program, const std::vector<std::string>& args, const fs::path& cwd,
    const EnvPairs& overrides) {
    platform::ProcessCommand command;
    command.program = uv_program;
    command.args = args;
    command.working_directory = cwd;
    command.environment = platform::environment_with(overrides);
    const auto result = platform::run_process(command, {});
    if (!result) {
        return std::unexpected(
            fmt::format("failed to execute {}: {}", uv_program, result.error().message));
    }
    if (result->status && result->status->success()) return {};
    return std::unexpected(fmt::format("{} {} failed: {}", uv_program, fmt::join(args, " "),
                                       failure_detail(*result)));
}

// True when the venv or its interpreter is missing, when pyvenv.cfg is missing, or when the
// recorded version is absent or differs; any other read failure is an error, so callers stop
// rather than rebuild. Example: "version = 3.11.4" against "3.12.1" gives true.
std::expected<bool, std::string> needs_recreate(const fs::path& venv,
                                                std::string_view expected_version) {
    const fs::path cfg = venv / "pyvenv.cfg";
    if (!path_exists(venv) || !path_exists(python_path_in_venv(venv))) return true;
    auto text = platform::read_regular_file(cfg, kMaxVenvConfigBytes);
    if (!text) {
        if (text.error().error_number == ENOENT) return true;
        return std::unexpected(
            fmt::format("failed to read {}: {}", cfg.string(), text.error().message()));
    }
    const auto version = recorded_version(*text);
    return !version || *version != expected_version;
}

void remove_created_environment(const fs::path& host_dir) {
    // The state directory is added only when StateDir opens it; an open error counts as absent
    // through value_or.
    std::set<std::string> names = created_entries(host_dir);
    // The state directory only when it is one of ours, never a link in its place.
    if (StateDir::open(host_dir, StateDir::Missing::absent).value_or(std::nullopt))
        names.emplace(kStateDirName);
    for (const std::string& name : names) {
        // Names that are empty, contain "/", or are "." or ".." are skipped, so every removal
        // stays directly inside H.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            continue;
        std::error_code ignored;
        const fs::path entry = host_dir / name;
        // symlink_status does not follow links: a link to a directory is removed as a link, and
        // its target is left alone.
        if (fs::symlink_status(entry, ignored).type() == fs::file_type::directory) {
            fs::remove_all(entry, ignored);
        } else {
            fs::remove(entry, ignored);
        }
    }
    // The record goes last, so any marker still left lists nothing afterwards.
    forget_created_entries(host_dir);
}

// The bundled uv is preferred; an empty result means no uv, which ensure_python_environment turns
// into kNoUvRuntime.
std::string uv_program_of(const DetectedRuntimes& runtimes) {
    if (runtimes.bundled_uv) return runtimes.bundled_uv->path;
    return runtimes.uv ? runtimes.uv->path : std::string();
}

std::optional<RuntimeInfo> base_python(const DetectedRuntimes& runtimes) {
    // The bundled interpreter is preferred over a detected one.
    return runtimes.bundled_python ? runtimes.bundled_python : runtimes.python;
}

std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const fs::path& host_dir, const RuntimeInfo& base, const DetectedRuntimes& runtimes,
    const std::optional<fs::path>& extra_path_dir, bool workspace_bound) {
    // Runs before anything is written into H, so a refused state directory stops preparation with
    // H unchanged.
    if (auto ignored = ignore_state_dir(host_dir); !ignored)
        return std::unexpected(std::move(ignored.error()));
    const fs::path root = runtime_root(host_dir);
    const fs::path venv = root / ".venv";
    if (auto made = create_dirs(root, "failed to create workspace python runtime dir"); !made)
        return std::unexpected(std::move(made.error()));
    const std::string version = normalize_python_version(base.version);
    auto pyproject = write_project_file(host_dir, "pyproject.toml", kPyproject);
    if (!pyproject) return std::unexpected(std::move(pyproject.error()));
    // Pins the normalised base version, for example "3.12.1\n".
    auto pinned = write_project_file(host_dir, ".python-version", version + "\n");
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    auto rebuild = needs_recreate(venv, version);
    if (!rebuild) return std::unexpected(std::move(rebuild.error()));

    // A user's unusable venv stops preparation here, before any uv step runs.
    if (*rebuild) {
        if (auto cleared = clear_venv_for_rebuild(host_dir, venv); !cleared)
            return std::unexpected(std::move(cleared.error()));
    }
    std::error_code ignored;
    // A recorded uv.lock is dropped when the venv is rebuilt or either project file changed, so
    // the lock step below makes a fresh one; a user's uv.lock is kept.
    if ((*rebuild || *pyproject || *pinned) && created_entries(host_dir).contains("uv.lock"))
        fs::remove(root / "uv.lock", ignored);

    // uv is checked only after the project files are in place, so a missing uv still leaves them
    // written.
    const std::string uv = uv_program_of(runtimes);
    if (uv.empty()) return std::unexpected(std::string(kNoUvRuntime));
    auto made_cache = ensure_uv_cache_dir(host_dir);
    if (!made_cache) return std::unexpected(std::move(made_cache.error()));
    const fs::path cache = std::move(*made_cache);

    // Locks offline and without downloads against the base interpreter, only when no lock exists;
    // the lock made is then recorded as the runtime's.
    if (!path_exists(root / "uv.lock")) {
        auto locked = run_process(uv,
                                  {"lock", "--directory", root.string(), "--python", base.path,
                                   "--offline", "--no-python-downloads"},
                                  root, {{"UV_CACHE_DIR", cache.string()}});
        if (!locked) return std::unexpected(std::move(locked.error()));
        if (auto recorded = record_created(host_dir, "uv.lock"); !recorded)
            return std::unexpected(std::move(recorded.error()));
    }
    const fs::path python = python_path_in_venv(venv);
    if (!path_exists(venv) || !path_exists(python)) {
        // Captured before uv runs, so only a venv created by this call is recorded, and an
        // existing directory is never claimed.
        const bool new_venv = !entry_exists(venv);
        auto made = run_process(uv,
                                {"venv", venv.string(), "--python", base.path, "--allow-existing",
                                 "--offline", "--no-python-downloads"},
                                root, {{"UV_CACHE_DIR", cache.string()}});
        if (!made) return std::unexpected(std::move(made.error()));
        if (new_venv) {
            if (auto recorded = record_created(host_dir, ".venv"); !recorded)
                return std::unexpected(std::move(recorded.error()));
        }
    }
    // A successful uv run is not taken on trust; the interpreter must exist before a context is
    // returned.
    if (!path_exists(python)) {
        return std::unexpected(
            fmt::format("workspace Python runtime missing interpreter: {}", python.string()));
    }
    // workspace_uv_cache_dir resolves to the same cache that ensure_uv_cache_dir just made.
    EnvPairs env = build_environment(venv, extra_path_dir, workspace_uv_cache_dir(host_dir));
    env.emplace_back("KESTRUNE_PYTHON_RUNTIME_ROOT", root.string());
    return PythonExecutionContext{python.string(), {}, std::move(env), venv.string(), workspace_bound};
}

}  // namespace tools::python
