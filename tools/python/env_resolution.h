// Which managed interpreter a process tool runs Python with: a finished or running
// prewarm of the run's host directory, else the process-wide context cache, else a
// context built on the spot (one builder per directory; the others wait for it).
// Nothing falls back to a system interpreter. Also the variables a child gets when
// it runs no resolved interpreter, which never creates anything.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/python/env_context.h"
#include "tools/run_process/managed_python.h"

namespace tools::python {

// The validated managed context for a run in `place`, or the reason there is none.
// Blocking: may wait for a prewarm or another builder and run uv. Thread-safe.
[[nodiscard]] std::expected<ResolvedPythonExecutionContext, std::string>
resolve_python_execution_context_with_runtime_cwd(const run_process::RunPlace& place);

// The managed runtime's variables for a child in `place`: a usable environment's,
// else PATH alone. Never fails, never waits, never creates. Thread-safe.
EnvPairs resolve_shell_environment_with_runtime_cwd(const run_process::RunPlace& place);

// The managed runtime as the process tools use it.
std::shared_ptr<const run_process::ManagedPython> managed_python();

}  // namespace tools::python
