/*
 * Maps a tool call to the policy subject that rules are looked up under, and builds the command
 * text that command rules search. Both start from infer_run_process_direct_program_and_args, which
 * reads the JSON "program" and "args", infers the invocation and, for uv, replaces it with the
 * Python it runs. normalize_program_name reduces the program to a bare name, which classify sorts
 * into shell, Python or other; direct_mode_command_text unwraps the script handed to a POSIX
 * shell, cmd or PowerShell so that rules see the inner command. No state is kept between calls.
 */
#include "tools/policy/subject.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "tools/policy/call_facts.h"

namespace tools::policy {
namespace {

enum class ProgramClass { shell, python, other };

// Compares exact texts, so the name must already be normalised: "bash" is a shell, but
// "python3.12" or "bash5" fall to `other`. "cmd" and the PowerShell names count as shells here as
// well.
ProgramClass classify(std::string_view name) {
    constexpr std::string_view shells[] = {"sh",   "zsh",  "cmd",  "bash",
                                           "dash", "fish", "pwsh", "powershell"};
    if (std::ranges::find(shells, name) != std::end(shells)) return ProgramClass::shell;
    if (name == "py" || name == "python" || name == "python3") return ProgramClass::python;
    return ProgramClass::other;
}

// Only the exact text "terminal" selects terminal mode; a missing or different "mode" leaves the
// call to be judged by its program.
bool is_terminal_mode(const nlohmann::json& arguments) {
    return string_argument(arguments, "mode") == "terminal";
}

// The arguments from `first` on joined with blanks and trimmed; none when blank.
std::optional<std::string> joined_rest(const std::vector<std::string>& args, std::size_t first) {
    // `first == args.size()` is allowed and joins nothing, giving none after trimming; a larger
    // `first` returns before the iterator arithmetic could pass the end.
    if (first > args.size()) return std::nullopt;
    // For {"/c", "echo", "hi"} and `first` 1 this gives "echo hi".
    const std::string joined = fmt::format(
        "{}", fmt::join(args.begin() + static_cast<std::ptrdiff_t>(first), args.end(), " "));
    const auto trimmed = platform::trim_white_space(joined);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The argument right after the first "--command", "-lc" or "-c".
std::optional<std::string> unwrap_posix_shell_command(const std::vector<std::string>& args) {
    // Every argument is searched, not only the first, so "bash -x -c ls" still gives "ls"; the
    // flag found first wins, and its single next argument is the whole script.
    const auto flag = std::ranges::find_if(args, [](const std::string& arg) {
        return arg == "--command" || arg == "-lc" || arg == "-c";
    });
    // A flag that is the last argument has no script after it, so there is nothing to unwrap.
    if (flag == args.end() || flag + 1 == args.end()) return std::nullopt;
    return *(flag + 1);
}

// The index after the "uv run" options starting at `from`, i.e. the target's index.
std::size_t skip_uv_run_options(const std::vector<std::string>& args, std::size_t from) {
    // Example: {"run", "--with", "numpy", "python", "x.py"} from 1: "--with" takes a value, so i
    // jumps from 1 to 3, where "python" is the target. An option spelt "--with=numpy" is one
    // argument and skips only itself; running off the end returns the size, meaning no target.
    std::size_t i = from;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg == "--") return i + 1;
        if (arg.empty() || !arg.starts_with('-')) return i;
        const bool takes_value = arg == "--python" || arg == "--with" || arg == "--from";
        i += takes_value ? 2 : 1;
    }
    return args.size();
}

// Sees through "uv -c ..." and "uv run [options] python|script.py ..." to Python.
run_process::DirectInvocation look_through_uv(run_process::DirectInvocation invocation) {
    const auto& args = invocation.args;
    if (args.empty()) return invocation;
    // The arguments are kept whole, "-c" included, so the result reads as "python -c ...".
    if (args[0] == "-c") return {"python", args};
    if (args[0] != "run") return invocation;
    // Options start after "run", at index 1.
    const std::size_t target = skip_uv_run_options(args, 1);
    if (target >= args.size()) return invocation;
    const std::string& name = args[target];
    const auto after = args.begin() + static_cast<std::ptrdiff_t>(target) + 1;
    // The interpreter name is dropped and what follows becomes Python's arguments: "uv run python
    // -c x" gives python {"-c", "x"}.
    if (name == "py" || name == "python" || name == "python3") {
        return {"python", std::vector<std::string>(after, args.end())};
    }
    // Starting one place earlier keeps the script as Python's first argument: "uv run tool.py a"
    // gives python {"tool.py", "a"}. Any other target, such as "uv run pytest", leaves the uv
    // invocation unchanged.
    if (name.size() >= 3 && name.ends_with(".py")) {
        return {"python", std::vector<std::string>(after - 1, args.end())};
    }
    return invocation;
}

}  // namespace

// Yields none when no base name can be found; only ".exe" is in the list of suffixes to strip.
std::optional<std::string> normalize_program_name(std::string_view program) {
    auto base = run_process::program_name_base(program);
    if (!base) return std::nullopt;
    return run_process::strip_program_suffix(std::move(*base), {".exe"});
}

// Only the first argument is examined, and it must be exactly two characters, "/c" or "/k" in
// either case; any other leading switch gives none.
std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& flag = args[0];
    if (flag.size() != 2 || flag[0] != '/') return std::nullopt;
    if (flag[1] != 'c' && flag[1] != 'C' && flag[1] != 'k' && flag[1] != 'K') return std::nullopt;
    return joined_rest(args, 1);
}

std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args) {
    // The scan stops at whichever comes first: a "-command" flag yields everything after it joined
    // ("-Command Get-Item x" gives "Get-Item x"), while a "-file" flag means a script file and so
    // no command text.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (platform::equals_ignoring_case(args[i], "-c") ||
            platform::equals_ignoring_case(args[i], "-command")) {
            return joined_rest(args, i + 1);
        }
        if (platform::equals_ignoring_case(args[i], "-f") ||
            platform::equals_ignoring_case(args[i], "-file"))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<run_process::DirectInvocation> infer_run_process_direct_program_and_args(
    const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto args_value = arguments.find("args");
    if (args_value == arguments.end() || !args_value->is_array()) return std::nullopt;
    std::vector<std::string> args;
    // Elements of "args" that are not strings are skipped rather than failing the whole call.
    for (const auto& arg : *args_value) {
        if (arg.is_string()) args.push_back(arg.get<std::string>());
    }
    auto invocation =
        run_process::infer_direct_program_and_args(string_argument(arguments, "program"), args);
    if (!invocation) return std::nullopt;
    // A program that normalises to nothing compares unequal to "uv" and stays as inferred.
    if (normalize_program_name(invocation->program) == "uv") {
        return look_through_uv(std::move(*invocation));
    }
    return std::move(*invocation);
}

// The unwrapped script is used when found; otherwise the text is the program as given, not
// normalised, and its arguments, so "bash script.sh" or "/usr/bin/git status" are searched as
// written. For a "uv -c" call this gives "python -c ...".
std::optional<std::string> direct_mode_command_text(const nlohmann::json& arguments) {
    const auto invocation = infer_run_process_direct_program_and_args(arguments);
    if (!invocation) return std::nullopt;
    const auto name = normalize_program_name(invocation->program);
    std::optional<std::string> unwrapped;
    if (name == "sh" || name == "zsh" || name == "bash" || name == "dash" || name == "fish") {
        unwrapped = unwrap_posix_shell_command(invocation->args);
    } else if (name == "cmd") {
        unwrapped = unwrap_cmd_shell_command(invocation->args);
    } else if (name == "pwsh" || name == "powershell") {
        unwrapped = unwrap_powershell_command(invocation->args);
    }
    if (unwrapped) return unwrapped;
    if (invocation->args.empty()) return invocation->program;
    return fmt::format("{} {}", invocation->program, fmt::join(invocation->args, " "));
}

// The order matters: "python_execute" is always the Python subject, and other tools keep their own
// name. Terminal mode is decided before the program is looked at, and a call whose program cannot
// be inferred or named is direct. Example: program "/usr/bin/python3" normalises to "python3" and
// gives run_process_python, as does "uv run script.py".
std::string derive_policy_subject(std::string_view tool_name, const nlohmann::json& arguments) {
    if (tool_name == "python_execute") return std::string(subject_python);
    if (tool_name != "run_process") return std::string(tool_name);
    if (is_terminal_mode(arguments)) return std::string(subject_terminal);
    const auto invocation = infer_run_process_direct_program_and_args(arguments);
    const auto name = invocation ? normalize_program_name(invocation->program) : std::nullopt;
    if (!name) return std::string(subject_direct);
    switch (classify(*name)) {
        case ProgramClass::shell:
            return std::string(subject_terminal);
        case ProgramClass::python:
            return std::string(subject_python);
        case ProgramClass::other:
            break;
    }
    return std::string(subject_direct);
}

// Uses the same derivation as the rules, so a consent given for a session applies to exactly the
// subject that rules are matched against.
std::string permission_prompt_subject(std::string_view tool_name, const nlohmann::json& arguments) {
    return derive_policy_subject(tool_name, arguments);
}

}  // namespace tools::policy
