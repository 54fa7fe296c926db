// How a direct-mode process call names its program: the loose forms a model writes
// (the program inside the first argument, a whole Python command line in one
// argument) resolved to a program and its arguments. Shared by the permission
// policy and the process tool.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::run_process {

// The texts for a direct call without a program and a terminal call without one
// non-blank command.
inline constexpr std::string_view kMissingProgramError =
    "run_process with mode=direct requires a 'program' parameter. Example: program='git', "
    "args=['status']. DO NOT include the program name in the args array.";
inline constexpr std::string_view kTerminalNeedsOneCommandError =
    "run_process with mode=terminal requires command: string. Do not pass args in terminal "
    "mode; use mode=direct for argv.";
inline constexpr std::string_view kTerminalBlankCommandError =
    "run_process with mode=terminal requires a non-empty command string";

// A program and its arguments, as they will be run.
struct DirectInvocation {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const DirectInvocation&) const = default;
};

// The steps both program-name normalisations share: `program` trimmed of white
// space, the part after its last "/" or "\" (all of it when that part is empty),
// ASCII letters lower-cased. None for a blank text.
std::optional<std::string> program_name_base(std::string_view program);

// `name` without the first of `suffixes` that it ends with.
std::string strip_program_suffix(std::string name,
                                 std::initializer_list<std::string_view> suffixes);

// The trimmed file name of `program`, ASCII lower-cased, without one ".exe",
// ".cmd", ".bat" or ".ps1" suffix ("C:\\Py\\Python.EXE" gives "python"). None for a
// blank text.
std::optional<std::string> normalize_program_name(std::string_view program);

// Splits `text` into words like a shell: single and double quotes group, a
// backslash outside single quotes makes the next character literal, Unicode white
// space separates, empty words are dropped. An open quote is an error text.
std::expected<std::vector<std::string>, std::string> parse_python_compat_words(
    std::string_view text);

// The program and arguments of a direct-mode call. A Python-like program ("uv",
// "pip", "python", "python3") given one argument with blanks has that argument
// split into words; without a program, the first argument names it. Error texts are
// meant for the model, unchanged.
std::expected<DirectInvocation, std::string> infer_direct_program_and_args(
    const std::optional<std::string>& program, const std::vector<std::string>& args);

}  // namespace tools::run_process
