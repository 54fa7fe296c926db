// Recognising Python in process commands, and the direct-mode rewrites that steer
// Python and pip to the managed runtime. Pure text work, except the skill-project
// test, which looks at two files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/policy/process_command.h"

namespace tools::run_process {

// What a command runs, when it runs Python.
struct PythonCommandIntent {
    enum class Kind {
        Interpreter,  // the managed interpreter with `args`
        PipLike,      // uv with `args` ("pip" first)
    };
    Kind kind;
    std::vector<std::string> args;
    bool operator==(const PythonCommandIntent&) const = default;
};

// How the arguments after a "-c" are read.
enum class CodeArgs {
    Words,     // words of one code text a model split: joined back into the code
    Verbatim,  // the code is one argument and script arguments follow it unchanged
};

// Direct mode compares `program` exactly ("python", "python3", "py", "pip",
// "pip3", "uv"); terminal mode reads `args[0]` as a command line.
std::optional<PythonCommandIntent> detect_python_command_intent(
    bool terminal, const std::optional<std::string>& program, const std::vector<std::string>& args,
    CodeArgs code_args = CodeArgs::Words);

// ["-c", rest joined with spaces, trimmed, one pair of matching quotes removed]
// when `words` starts with "-c"; else `words` unchanged.
std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& words);

// The Python arguments of "uv run [options] python|py|python3 ..." or
// "uv run [options] script.py ...".
std::optional<std::vector<std::string>> parse_uv_run_managed_target(
    const std::vector<std::string>& words);

// Whether the first program word of one simple command (after environment
// assignments and env, time, sudo, nohup, command or arch with their flags) runs
// Python, pip, or uv with a Python subcommand.
bool terminal_simple_command_invokes_python(const std::vector<std::string>& words);

struct TerminalCommandToken {
    std::optional<std::string> word;  // none for a control operator
    bool operator==(const TerminalCommandToken&) const = default;
};

// Words with quotes removed, and operators (newline, "(", ")", ";", "&", "&&",
// "|", "||").
std::vector<TerminalCommandToken> tokenize_terminal_command(std::string_view command);

// The terminal gate: true when any simple command of `command` runs Python, or
// recognition finds Python in it.
bool terminal_command_runs_python(std::string_view command);

// "uv run ... --project DIR ..." where DIR (relative to `cwd`) holds SKILL.md and
// pyproject.toml.
bool is_uv_run_with_skill_project(const std::filesystem::path& cwd, std::string_view program,
                                  const std::vector<std::string>& args);

// pip, python -m pip and python pip become "uv pip ...".
DirectInvocation rewrite_direct_pip_like_command(DirectInvocation command);

// "uv run [flags] python ..." becomes "python ...".
DirectInvocation rewrite_direct_uv_run_python_command(DirectInvocation command);

// `args` without a first argument that repeats the program's name.
std::vector<std::string> normalized_run_process_args(std::string_view program,
                                                     const std::vector<std::string>& args);

// `text` without one pair of matching surrounding quotes.
std::string trim_matching_quotes(std::string_view text);

}  // namespace tools::run_process
