/*
 * Decides what actually gets executed for a run_process call: the program, its argument vector and
 * its environment pairs. Terminal mode picks the first usable shell and wraps the command line in
 * that shell's command flag. Direct mode sends Python and pip-like commands to a venv interpreter
 * or to uv with the managed runtime, and runs everything else as given. The environment is layered
 * in this order: the managed Python's shell environment, then the venv settings, then the
 * request's own pairs. Other files use the exported helpers to edit environment pairs, build path
 * lists and choose shell flags.
 */
#include "tools/run_process/target_resolution.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace tools::run_process {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr std::string_view kTerminalPython =
    "run_process terminal mode blocks Python execution. Use python_execute for temporary Python "
    "code with packages, or run_process direct mode with program='python' for existing scripts.";
constexpr std::string_view kNoShell =
    "No supported shell is available for run_process. Use a direct executable or install a "
    "shell runtime.";
constexpr std::string_view kNeedsManagedPython =
    "Python execution requires a managed .venv interpreter or VIRTUAL_ENV-backed environment";

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool path_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string path_text(const fs::path& path) { return platform::decode_utf8_lossy(path.string()); }

// Appending never replaces a name already present, so the pairs can hold duplicate names.
void append(EnvPairs& env, const EnvPairs& more) { env.insert(env.end(), more.begin(), more.end()); }

const std::string* first_value(const EnvPairs& env, std::string_view name) {
    const auto found = std::ranges::find(env, name, &EnvPairs::value_type::first);
    return found == env.end() ? nullptr : &found->second;
}

// The entries of the pair `name`, else of this process's variable, split on ":".
Words path_list(const EnvPairs& env, const char* name) {
    // A pair in `env` takes priority over this process's variable, even when that pair is empty.
    // For "a::b" the result is {"a", "", "b"}, and an empty value gives {""}.
    const std::string* value = first_value(env, name);
    std::string inherited;
    if (value == nullptr) {
        const char* process_value = std::getenv(name);
        if (process_value == nullptr) return {};
        inherited = process_value;
        value = &inherited;
    }
    Words entries;
    std::string_view rest = *value;
    while (true) {
        const auto colon = rest.find(':');
        entries.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) return entries;
        rest.remove_prefix(colon + 1);
    }
}

// `entries` joined with ":"; none when one holds a ":".
std::optional<std::string> joined_path_list(const Words& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry containing ":" would split into several entries when read back. In that case
        // nothing is joined, and callers leave the variable as it was.
        if (entries[i].contains(':')) return std::nullopt;
        if (i > 0) joined += ':';
        joined += entries[i];
    }
    return joined;
}

bool shell_usable(const std::string& candidate) {
    // An absolute path must exist. A relative path containing "/" is rejected. A bare name is
    // searched on this process's PATH, not on the request's environment pairs.
    if (fs::path(candidate).is_absolute()) return path_exists(candidate);
    if (candidate.contains('/')) return false;
    const char* path = std::getenv("PATH");
    return platform::find_program(candidate, path == nullptr ? "" : path, {}).has_value();
}

std::expected<ResolvedProcessTarget, std::string> terminal_target(const TargetRequest& request,
                                                                  const ManagedPython& python) {
    const Words& args = request.args;
    // The Python check comes before any shell lookup, so this error is reported even when no shell
    // is available.
    if (!args.empty() && terminal_command_runs_python(args[0])) return failure(kTerminalPython);
    EnvPairs env = python.shell_environment(request.place);
    append(env, request.env);
    // These four pairs are appended last, after the managed shell environment and the request's
    // pairs.
    append(env, {{"CI", "1"}, {"NONINTERACTIVE", "1"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}});

    Words candidates;
    std::set<std::string> keys;
    // The full $SHELL value is tried first, then its file name alone, then the fixed list.
    // Duplicates, compared trimmed and lowercased, are dropped.
    if (const char* shell = std::getenv("SHELL")) {
        push_shell_candidate(candidates, keys, shell);
        const std::string name = fs::path(shell).filename().string();
        if (platform::is_valid_utf8(name)) push_shell_candidate(candidates, keys, name);
    }
    for (const char* name : {"nu", "fish", "xonsh", "pwsh", "elvish", "ion", "zsh", "bash", "sh"})
        push_shell_candidate(candidates, keys, name);
    const auto shell = std::ranges::find_if(candidates, shell_usable);
    if (shell == candidates.end()) return failure(kNoShell);
    // The argument count is checked only after a shell is found, so a missing shell is reported
    // ahead of argument errors.
    if (args.size() > 1) return failure(kTerminalNeedsOneCommandError);
    if (args.empty()) return failure(kTerminalBlankCommandError);
    return ResolvedProcessTarget{*shell, shell_arguments(*shell, args[0]), std::move(env)};
}

// The first venv of the run that holds bin/python: VIRTUAL_ENV of `env`, else
// .venv under the runtime directory, the working directory or the workspace.
std::optional<fs::path> run_venv(const EnvPairs& env, const RunPlace& place) {
    // A VIRTUAL_ENV pair is returned without checking for bin/python; python_target checks that.
    // The .venv candidates must already hold bin/python.
    if (const std::string* virtual_env = first_value(env, "VIRTUAL_ENV"))
        return fs::path(*virtual_env);
    std::vector<fs::path> bases;
    if (place.runtime_cwd) bases.push_back(*place.runtime_cwd);
    bases.push_back(place.cwd);
    if (place.workspace) bases.push_back(*place.workspace);
    for (const auto& base : bases) {
        if (path_exists(base / ".venv" / "bin" / "python")) return base / ".venv";
    }
    return std::nullopt;
}

std::expected<ResolvedProcessTarget, std::string> managed_target(
    const TargetRequest& request, const ManagedPython& python, const PythonCommandIntent& intent) {
    auto context = python.execution_context(request.place);
    if (!context) return std::unexpected(std::move(context.error()));
    EnvPairs env = context->env;
    // The site-packages are added before the request's pairs are appended.
    add_venv_site_packages_to_pythonpath(
        env, context->venv ? std::optional<fs::path>(*context->venv) : std::nullopt);
    append(env, request.env);
    if (intent.kind == PythonCommandIntent::Kind::Interpreter)
        return ResolvedProcessTarget{context->python, intent.args, std::move(env)};
    // uv is pointed at the venv when there is one, and otherwise at the interpreter itself.
    const std::string target = context->venv.value_or(context->python);
    env.emplace_back("UV_PYTHON", target);
    env.emplace_back("UV_PROJECT_ENVIRONMENT", target);
    Words args = intent.args;
    const bool names_python = std::ranges::any_of(args, [](const std::string& arg) {
        return arg == "--python" || arg == "-p" || arg.starts_with("--python=");
    });
    // For {"pip", "install", "x"} the flag goes at index 2, giving {"pip", "install", "--python",
    // target, "x"}. For a bare {"pip"} it goes at index 1. Nothing is added when any argument
    // already names a Python.
    if (!args.empty() && args[0] == "pip" && !names_python) {
        const auto at = args.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(args.size(), 2));
        args.insert(at, {"--python", target});
    }
    return ResolvedProcessTarget{"uv", std::move(args), std::move(env)};
}

std::expected<ResolvedProcessTarget, std::string> python_target(
    const TargetRequest& request, const ManagedPython& python, const PythonCommandIntent& intent) {
    if (intent.kind == PythonCommandIntent::Kind::PipLike)
        return managed_target(request, python, intent);
    EnvPairs env = python.shell_environment(request.place);
    const auto venv = run_venv(env, request.place);
    // Without a venv that holds bin/python, the managed execution context is used instead.
    if (!venv || !path_exists(*venv / "bin" / "python")) return managed_target(request, python, intent);
    upsert_env(env, "VIRTUAL_ENV", path_text(*venv));
    if (venv->has_parent_path())
        upsert_env(env, "KESTRUNE_PYTHON_RUNTIME_ROOT", path_text(venv->parent_path()));
    Words entries{path_text(*venv / "bin")};
    // PATH is read from the pairs first and from this process otherwise. For venv "/w/.venv" and
    // PATH "/usr/bin" the result is "/w/.venv/bin:/usr/bin".
    const Words inherited = path_list(env, "PATH");
    entries.insert(entries.end(), inherited.begin(), inherited.end());
    if (auto joined = joined_path_list(entries)) upsert_env(env, "PATH", std::move(*joined));
    add_venv_site_packages_to_pythonpath(env, venv);
    append(env, request.env);
    return ResolvedProcessTarget{path_text(*venv / "bin" / "python"), intent.args, std::move(env)};
}

std::expected<ResolvedProcessTarget, std::string> direct_target(const TargetRequest& request,
                                                                const ManagedPython& python) {
    if (!request.program) return failure(kMissingProgramError);
    const std::string& program = *request.program;
    // For a uv run in a skill project, intent detection is skipped, so the project's own uv
    // environment is used.
    const bool skill = is_uv_run_with_skill_project(request.place.cwd, program, request.args);
    if (!skill) {
        if (const auto intent =
                detect_python_command_intent(false, program, request.args, request.code_args)) {
            return python_target(request, python, *intent);
        }
    }
    const std::string folded = platform::ascii_lowercase(platform::trim_white_space(program));
    // The bare names are trimmed and lowercased, so " Python3 " also goes to the managed
    // interpreter.
    if (folded == "python" || folded == "python3" || folded == "py") {
        return managed_target(request, python,
                              {PythonCommandIntent::Kind::Interpreter, request.args});
    }
    EnvPairs env = python.shell_environment(request.place);
    append(env, request.env);
    if (skill) {
        // The erase runs after the request's pairs are appended, so it also removes these names
        // when the request itself set them.
        std::erase_if(env, [](const auto& pair) {
            return pair.first == "VIRTUAL_ENV" || pair.first == "UV_PROJECT_ENVIRONMENT";
        });
    }
    return ResolvedProcessTarget{program, request.args, std::move(env)};
}

}  // namespace

std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    const TargetRequest& request, const ManagedPython& python) {
    return request.terminal ? terminal_target(request, python) : direct_target(request, python);
}

std::optional<std::string> validate_python_process_target(std::string_view program,
                                                          const fs::path& cwd) {
    const fs::path path(platform::trim_white_space(program));
    // A bare name such as "python" has one path component and passes here. "/usr/bin/python3" has
    // several and is checked.
    if (std::distance(path.begin(), path.end()) < 2) return std::nullopt;
    const std::string name = platform::ascii_lowercase(path.filename().string());
    const bool interpreter = name == "python" || name == "python3" || name == "python.exe" ||
                             name == "python3.exe" || name == "py.exe";
    if (interpreter && !is_venv_python_path(program, cwd)) return std::string(kNeedsManagedPython);
    return std::nullopt;
}

void upsert_env(EnvPairs& env, std::string_view name, std::string value) {
    // Only the first pair with the name is replaced. Any later duplicates stay unchanged.
    const auto found = std::ranges::find(env, name, &EnvPairs::value_type::first);
    if (found != env.end()) {
        found->second = std::move(value);
    } else {
        env.emplace_back(std::string(name), std::move(value));
    }
}

void push_shell_candidate(std::vector<std::string>& candidates, std::set<std::string>& keys,
                          std::string candidate) {
    const std::string key = platform::ascii_lowercase(platform::trim_white_space(candidate));
    // The candidate is kept with its original spelling; only the key is trimmed and lowercased.
    // Empty keys and keys already seen are dropped.
    if (key.empty() || !keys.insert(key).second) return;
    candidates.push_back(std::move(candidate));
}

void add_venv_site_packages_to_pythonpath(EnvPairs& env, const std::optional<fs::path>& venv) {
    if (!venv) return;
    std::error_code error;
    fs::directory_iterator listing(*venv / "lib", error);
    if (error) return;
    Words entries;
    // Every lib/<dir>/site-packages that exists is collected, in directory listing order, and
    // placed ahead of the existing PYTHONPATH entries.
    for (const auto& entry : listing) {
        const fs::path site_packages = entry.path() / "site-packages";
        if (path_exists(site_packages)) entries.push_back(path_text(site_packages));
    }
    if (entries.empty()) return;
    Words rest = path_list(env, "PYTHONPATH");
    entries.insert(entries.end(), rest.begin(), rest.end());
    if (auto joined = joined_path_list(entries)) upsert_env(env, "PYTHONPATH", std::move(*joined));
}

std::vector<std::string> shell_arguments(std::string_view shell, const std::string& command) {
    const auto name = normalize_program_name(shell);
    if (name == "cmd") {
        const std::string folded = platform::ascii_lowercase(command);
        // A command that is exactly "/c" or "/k", in any case, is passed alone without the added
        // "/C".
        if (folded == "/c" || folded == "/k") return {command};
        return {"/C", command};
    }
    if (name == "powershell" || name == "pwsh") {
        for (const char* flag : {"-c", "-f", "-File", "-Command", "-NoProfile", "-NonInteractive"}) {
            // A command equal to one of these flags is passed alone. Any other command follows
            // "-Command".
            if (command == flag) return {command};
        }
        return {"-Command", command};
    }
    // For other shells, a command starting with "-" is passed as the only argument, and anything
    // else follows "-c".
    if (!command.empty() && command.starts_with('-')) return {command};
    return {"-c", command};
}

}  // namespace tools::run_process
