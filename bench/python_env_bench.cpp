// Resolving the managed interpreter of a run whose environment is healthy and cached:
// what every Python call of the process tools pays before its child starts. The
// workspace venv is made once with the base interpreter's own venv module, so no uv
// is needed. Beside it, the shell environment of the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/python/env_resolution.h"

namespace {

namespace fs = std::filesystem;

struct Workspace {
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "python-env-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        const std::string command = "python3 -m venv --without-pip '" + (dir / ".venv").string() + "'";
        made = std::system(command.c_str()) == 0;
    }
    ~Workspace() { fs::remove_all(dir); }
    tools::run_process::RunPlace place() const { return {dir, dir, std::nullopt}; }
    fs::path dir;
    bool made = false;
};

void BM_ResolveCachedContext(benchmark::State& state) {
    const Workspace workspace;
    if (!workspace.made) return state.SkipWithError("python3 -m venv failed");
    const auto place = workspace.place();
    if (auto first = tools::python::resolve_python_execution_context_with_runtime_cwd(place); !first)
        return state.SkipWithError(first.error().c_str());
    for (auto _ : state) {
        auto resolved = tools::python::resolve_python_execution_context_with_runtime_cwd(place);
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(BM_ResolveCachedContext)->Unit(benchmark::kMicrosecond);

void BM_ShellEnvironment(benchmark::State& state) {
    const Workspace workspace;
    if (!workspace.made) return state.SkipWithError("python3 -m venv failed");
    const auto place = workspace.place();
    for (auto _ : state) {
        auto env = tools::python::resolve_shell_environment_with_runtime_cwd(place);
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_ShellEnvironment)->Unit(benchmark::kMicrosecond);

}  // namespace
