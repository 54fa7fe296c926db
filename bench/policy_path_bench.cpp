// Deciding a write whose path is long, through the permission policy: the time must
// grow linearly with the number of components. Three shapes of path, each of N
// components, under a workspace generated once in the system temporary directory:
//   new:    N directories still to be made, then the file;
//   back:   N/2 directories still to be made, N/2 ".." back out of them, then a link;
//   disk:   N/2 times "../ws", every component looked up on disk.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/policy/engine.h"

namespace {

namespace fs = std::filesystem;

class Workspace {
public:
    Workspace()
        : root_(fs::temp_directory_path() /
                fmt::format("kestrune-policy-path-bench-{}", ::getpid())) {
        fs::create_directories(root_ / "ws/src");
        fs::create_directory_symlink(root_ / "ws/src", root_ / "ws/link");
    }
    ~Workspace() { fs::remove_all(root_); }

    std::string ws() const { return (root_ / "ws").string(); }

private:
    fs::path root_;
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

std::string repeated(std::string_view piece, std::int64_t times) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(times));
    for (std::int64_t i = 0; i < times; ++i) text += piece;
    return text;
}

void decide_write(benchmark::State& state, const std::string& file_path) {
    const tools::policy::PolicyEngine engine;
    const nlohmann::json arguments = {{"file_path", file_path}};
    const std::string ws = workspace().ws();
    for (auto _ : state) {
        auto evaluation = engine.evaluate_for_session("write", arguments, std::nullopt, ws, ws);
        benchmark::DoNotOptimize(evaluation);
    }
    state.SetComplexityN(state.range(0));
    state.counters["path_bytes"] = static_cast<double>(file_path.size());
}

void BM_DecideWriteNewDirectories(benchmark::State& state) {
    decide_write(state, repeated("d/", state.range(0)) + "f.txt");
}

void BM_DecideWriteBackOutOfNewDirectories(benchmark::State& state) {
    const std::int64_t half = state.range(0) / 2;
    decide_write(state, repeated("d/", half) + repeated("../", half) + "link/f.txt");
}

void BM_DecideWriteOnDisk(benchmark::State& state) {
    decide_write(state, repeated("../ws/", state.range(0) / 2) + "src/f.txt");
}

// 1,000, 10,000 and 100,000 components, with the fitted growth.
void path_lengths(benchmark::internal::Benchmark* benchmark) {
    benchmark->RangeMultiplier(10)
        ->Range(1'000, 100'000)
        ->Complexity(benchmark::oN)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecideWriteNewDirectories)->Apply(path_lengths);
BENCHMARK(BM_DecideWriteBackOutOfNewDirectories)->Apply(path_lengths);
BENCHMARK(BM_DecideWriteOnDisk)->Apply(path_lengths);

}  // namespace
