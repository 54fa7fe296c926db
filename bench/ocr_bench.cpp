// The ocr.* methods through one `kestrune stdio` process, beside a ping round trip
// and the bare run of the runner: ocr.status (reads files, starts nothing) and an
// ocr.recognize whose interpreter answers at once, against a runtime seeded in a
// temporary HOME.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bench/startup_bench.h"
#include "platform/json_writer.h"
#include "platform/process.h"
#include "tools/ocr/ocr_runner.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/python/tool_runtime_owner.h"

namespace {

namespace fs = std::filesystem;

// A HOME holding a ready OCR runtime whose interpreter echoes a canned reply; set for
// this process and so for every child it starts.
const fs::path& seeded_home() {
    static const fs::path home = [] {
        const fs::path dir = fs::temp_directory_path() / ("kestrune-ocr-bench-" + std::to_string(::getpid()));
        ::setenv("HOME", dir.c_str(), 1);
        bench::use_private_lock_file();
        const auto environment = tools::ocr::ocr_runtime_environment();
        (void)tools::ocr::write_runner_script(environment->root_dir);
        fs::create_directories(environment->venv_dir / "bin");
        const fs::path python = environment->venv_dir / "bin/python";
        std::FILE* file = std::fopen(python.c_str(), "w");
        std::fputs("#!/bin/sh\necho '{\"text\": \"\", \"blocks\": []}'\n", file);
        std::fclose(file);
        fs::permissions(python, fs::perms::owner_all);
        const auto manifest = tools::python::owner_manifest_value(tools::ocr::ocr_owner(environment->root_dir));
        std::FILE* out = std::fopen(environment->manifest_path.c_str(), "w");
        std::fputs(platform::write_json_pretty(*manifest).c_str(), out);
        std::fclose(out);
        std::FILE* image = std::fopen((dir / "a.png").c_str(), "w");
        std::fclose(image);
        fs::create_directories(environment->bin_dir);
        fs::create_symlink(fs::path(KESTRUNE_BINARY).parent_path() / "kestrune-python-shim",
                           environment->bin_dir / "kestrune-ocr");
        return dir;
    }();
    return home;
}

void round_trips(benchmark::State& state, const std::string& line) {
    seeded_home();
    bench::time_answers(state, KESTRUNE_BINARY, line);
}

void BM_PingRoundTrip(benchmark::State& state) { round_trips(state, "{\"id\":\"1\",\"method\":\"ping\"}\n"); }

void BM_OcrStatusRoundTrip(benchmark::State& state) {
    round_trips(state, "{\"id\":\"1\",\"method\":\"ocr.status\"}\n");
}

void BM_OcrRecognizeRoundTrip(benchmark::State& state) {
    round_trips(state, "{\"id\":\"1\",\"method\":\"ocr.recognize\",\"params\":{\"path\":\"" +
                           (seeded_home() / "a.png").string() + "\"}}\n");
}

// The runner alone: the entry link through the shim to the instant interpreter.
void BM_RunnerBareSpawn(benchmark::State& state) {
    const auto environment = (seeded_home(), tools::ocr::ocr_runtime_environment());
    const platform::ProcessCommand command{tools::ocr::shim_path(*environment).string(), {},
                                           environment->root_dir, std::nullopt, "{}"};
    for (auto _ : state) {
        auto run = platform::run_process(command, {});
        if (!run || run->stdout_output.bytes.empty()) state.SkipWithError("runner failed");
    }
}

void BM_OcrStatusInProcess(benchmark::State& state) {
    seeded_home();
    for (auto _ : state) benchmark::DoNotOptimize(tools::ocr::ocr_status());
}

}  // namespace

BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OcrStatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OcrStatusInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunnerBareSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcrRecognizeRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
