// What exactly a process call starts: the program, its arguments and the
// environment pairs set on the child. Terminal commands go to a shell after the
// Python gate; direct Python and pip commands go to the managed runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_process/managed_python.h"
#include "tools/run_process/python_command.h"

namespace tools::run_process {

struct ResolvedProcessTarget {
    std::string program;
    std::vector<std::string> args;
    EnvPairs env;  // set in order on top of the inherited environment
    bool operator==(const ResolvedProcessTarget&) const = default;
};

// One call to resolve: in terminal mode `args` holds the command text.
struct TargetRequest {
    std::vector<std::string> args;
    RunPlace place;
    EnvPairs env;  // the request's own overrides
    std::optional<std::string> program;
    bool terminal = false;
    CodeArgs code_args = CodeArgs::Words;
};

// The target of `request`, or an error text for the model. Blocking (file checks,
// and the managed runtime may make an environment); keeps no state. Reads SHELL,
// PATH and PYTHONPATH of this process.
std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    const TargetRequest& request, const ManagedPython& python);

// None when `program` may run; the error text when it names a Python interpreter
// by a path outside a managed venv.
std::optional<std::string> validate_python_process_target(std::string_view program,
                                                          const std::filesystem::path& cwd);

// Replaces the value of the first pair named `name`, or appends the pair.
void upsert_env(EnvPairs& env, std::string_view name, std::string value);

// Appends `candidate` unless it is blank or its trimmed, ASCII-lower-cased key is
// in `keys`.
void push_shell_candidate(std::vector<std::string>& candidates, std::set<std::string>& keys,
                          std::string candidate);

// Puts the venv's lib/*/site-packages directories in front of PYTHONPATH (the
// pair's, else this process's).
void add_venv_site_packages_to_pythonpath(EnvPairs& env,
                                          const std::optional<std::filesystem::path>& venv);

// The arguments that make `shell` run `command`.
std::vector<std::string> shell_arguments(std::string_view shell, const std::string& command);

}  // namespace tools::run_process
