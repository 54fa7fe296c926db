// The policy subject of a tool call and the command text that command rules test.
// Process calls are split by what they really run: a shell, Python or another
// program.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/policy/process_command.h"

namespace tools::policy {

inline constexpr std::string_view subject_terminal = "run_process_terminal";
inline constexpr std::string_view subject_direct = "run_process_direct";
inline constexpr std::string_view subject_python = "run_process_python";

// "run_process_terminal", "run_process_direct" or "run_process_python" for process
// calls, else the tool name itself.
std::string derive_policy_subject(std::string_view tool_name, const nlohmann::json& arguments);

// The subject offered in a consent request with session scope.
std::string permission_prompt_subject(std::string_view tool_name, const nlohmann::json& arguments);

// The trimmed file name after the last "/" or "\", ASCII lower-cased, without one
// ".exe" suffix. None for a blank text.
std::optional<std::string> normalize_program_name(std::string_view program);

// "cmd /c TEXT" or "/k": the rest of the arguments joined with blanks, when the
// first argument is the flag and the rest is not blank.
std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args);

// The text after the first "-c" or "-command" (ASCII case-insensitive), unless a
// "-f" or "-file" comes first.
std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args);

// The program and arguments that a "run_process" call in direct mode runs, seeing
// through "uv -c" and "uv run" to Python. None without an "args" array or when the
// program cannot be inferred.
std::optional<run_process::DirectInvocation> infer_run_process_direct_program_and_args(
    const nlohmann::json& arguments);

// The command text of a direct-mode "run_process" call: the script handed to a
// shell, else the program and its arguments joined with blanks.
std::optional<std::string> direct_mode_command_text(const nlohmann::json& arguments);

}  // namespace tools::policy
