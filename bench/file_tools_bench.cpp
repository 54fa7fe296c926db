// The file tools against the programs they stand beside: grep through the tool
// against ripgrep run directly, glob against "rg --files" on the same tree, and
// read of an 8 MB file. The tree (4000 files, about 60 MB) is generated once
// under the system temporary directory and removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "tools/files/glob.h"
#include "tools/files/grep.h"
#include "tools/files/read.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 40;
constexpr int kFilesPerDirectory = 100;
constexpr int kLinesPerFile = 250;

class Workspace {
public:
    Workspace()
        : root_(fs::temp_directory_path() /
                fmt::format("kestrune-file-tools-bench-{}", ::getpid())) {
        for (int d = 0; d < kDirectories; ++d) {
            const auto directory = root_ / fmt::format("pkg{:02}", d) / "src";
            fs::create_directories(directory);
            for (int f = 0; f < kFilesPerDirectory; ++f)
                write_source(directory / fmt::format("file_{:04}.txt", f), d, f);
        }
        std::ofstream big(root_ / "big.log");
        for (int i = 0; big.tellp() < (8 << 20) - 200; ++i)
            big << fmt::format("{:08} log line with some words\n", i);
    }
    ~Workspace() { fs::remove_all(root_); }

    const fs::path& root() const { return root_; }

private:
    static void write_source(const fs::path& path, int d, int f) {
        std::ofstream out(path);
        for (int line = 0; line < kLinesPerFile; ++line) {
            const bool rare = d == 7 && f == 42 && line == 100;
            out << fmt::format("let value_{} = compute({}, \"{}\"); // item {}\n", line, d * f,
                               rare ? "needle_marker" : "ordinary", line % 17);
        }
    }

    fs::path root_;
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

// Runs rg directly with the tool's own arguments, its output read and dropped.
void run_rg(const std::vector<std::string>& args) {
    platform::ProcessCommand command;
    command.program = "rg";
    command.args = args;
    command.working_directory = workspace().root();
    platform::ProcessWait wait;
    wait.output_limit = 0;
    auto finished = platform::run_process(command, wait);
    benchmark::DoNotOptimize(finished);
}

void BM_GrepToolRare(benchmark::State& state) {
    const tools::GrepTool tool(workspace().root(), std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.execute({{"pattern", "needle_marker"}}, nullptr, {}));
}
BENCHMARK(BM_GrepToolRare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call with the "which rg" probe answered at once: the tool's own cost.
void BM_GrepToolRareWithoutProbe(benchmark::State& state) {
    const tools::GrepTool tool(workspace().root(), std::nullopt,
                               [](std::string_view) { return true; });
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.execute({{"pattern", "needle_marker"}}, nullptr, {}));
}
BENCHMARK(BM_GrepToolRareWithoutProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgDirectRare(benchmark::State& state) {
    const auto args = tools::grep::build_rg_args("needle_marker", ".", std::nullopt, false);
    for (auto _ : state) run_rg(args);
}
BENCHMARK(BM_RgDirectRare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepToolCommon(benchmark::State& state) {
    const tools::GrepTool tool(workspace().root(), std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.execute({{"pattern", "item 3$"}}, nullptr, {}));
}
BENCHMARK(BM_GrepToolCommon)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgDirectCommon(benchmark::State& state) {
    const auto args = tools::grep::build_rg_args("item 3$", ".", std::nullopt, false);
    for (auto _ : state) run_rg(args);
}
BENCHMARK(BM_RgDirectCommon)->Unit(benchmark::kMillisecond)->UseRealTime();

// A pattern that few paths match: the walk reads and matches every name of the tree.
void BM_GlobToolWholeTree(benchmark::State& state) {
    const tools::GlobTool tool(workspace().root());
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.execute({{"pattern", "**/*_0042.txt"}}, nullptr, {}));
}
BENCHMARK(BM_GlobToolWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgFiles(benchmark::State& state) {
    for (auto _ : state) run_rg({"--files"});
}
BENCHMARK(BM_RgFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadEightMegabytes(benchmark::State& state) {
    const tools::ReadTool tool(workspace().root());
    const nlohmann::json input = {{"file_path", "big.log"}, {"offset", state.range(0)}};
    for (auto _ : state) benchmark::DoNotOptimize(tool.execute(input, nullptr, {}));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(
                                                     workspace().root() / "big.log")));
}
BENCHMARK(BM_ReadEightMegabytes)->Arg(1)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
