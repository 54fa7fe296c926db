// What the process tools need of the managed Python runtime: the interpreter and
// environment to run Python with, and the variables every child gets. The runtime
// itself lives elsewhere; until it is there, `unmanaged_python()` answers as the
// runtime does when no environment can be made.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/run_process/output_shaping.h"

namespace tools::run_process {

// The managed interpreter to run.
struct PythonExecutionContext {
    std::string python;
    std::vector<std::string> args;
    EnvPairs env;
    std::optional<std::string> venv;
    bool workspace_bound = false;
};

// Where a run happens: its working directory, the request's workspace and runtime
// working directory.
struct RunPlace {
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> workspace;
    std::optional<std::filesystem::path> runtime_cwd;
};

// Thread-safe: called concurrently from the calls of a turn.
class ManagedPython {
public:
    virtual ~ManagedPython() = default;

    // The managed interpreter for a run in `place`, made when needed (blocking);
    // never a system interpreter. An error text for the model otherwise.
    virtual std::expected<PythonExecutionContext, std::string> execution_context(
        const RunPlace& place) const = 0;

    // The variables a child in `place` gets from the managed runtime. Never fails
    // and never makes an environment.
    virtual EnvPairs shell_environment(const RunPlace& place) const = 0;
};

// The stand-in with no environment: execution contexts fail with the runtime's
// texts, and the shell environment is PATH alone (the python-tools bin directory,
// the executable's directory, then the inherited PATH).
std::shared_ptr<const ManagedPython> unmanaged_python();

// Whether `program` names an interpreter ("python", "python3", "python.exe",
// "python3.exe", "py.exe", any ASCII case) two levels below a "pyvenv.cfg"; a
// relative one is resolved against `cwd`.
bool is_venv_python_path(std::string_view program, const std::filesystem::path& cwd);

}  // namespace tools::run_process
