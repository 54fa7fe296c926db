// run_process: the cost of a trivial child through the tool beside a bare spawn,
// the throughput and memory of a flood, and how fast a cancel is felt while a
// child keeps its pipe full.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/cancellation_token.h"
#include "platform/process.h"
#include "tools/run_process/run_process_tool.h"

// The POSIX process environment, passed to posix_spawn so the child inherits the benchmark's own
// variables.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// The process's peak resident set so far, in KiB.
long peak_rss_kib() {
    // substr(6) drops the "VmHWM:" label; std::stol skips the spaces and stops before the "kB"
    // unit. If the file or line is absent, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

// One tool, built on first use with /tmp as workspace and shared by every benchmark here, so the
// once-per-process setup is not paid per benchmark.
const tools::RunProcessTool& tool() {
    static const auto instance =
        tools::RunProcessTool::with_workspace_and_runtime_cwd("/tmp", std::nullopt, std::nullopt);
    return instance;
}

// The baseline: a spawn and wait with no pipes, for comparison with BM_ToolTrue.
void BM_BareSpawnTrue(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMillisecond);

void BM_ToolTrue(benchmark::State& state) {
    const nlohmann::json input = {{"mode", "direct"}, {"program", "true"}};
    tool().execute(input, nullptr, {});  // runtime detection, once per process, apart
    for (auto _ : state) benchmark::DoNotOptimize(tool().execute(input, nullptr, {}));
}
BENCHMARK(BM_ToolTrue)->Unit(benchmark::kMillisecond);

// 1073741824 bytes is 2^30, matching the 1 << 30 reported as bytes processed; the callback
// discards each result it is given.
void BM_ToolFlood1GiB(benchmark::State& state) {
    const nlohmann::json input = {
        {"mode", "direct"}, {"program", "head"}, {"args", {"-c", "1073741824", "/dev/zero"}}};
    const long before = peak_rss_kib();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tool().execute(input, nullptr, [](const tools::ToolResult&) {}));
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t{1} << 30));
    // VmHWM only rises, so a benchmark that peaks below an earlier one reports 0 growth here.
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024;
}
BENCHMARK(BM_ToolFlood1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_YesCancelledAfter10s(benchmark::State& state) {
    const nlohmann::json input = {{"mode", "direct"}, {"program", "yes"}};
    const long before = peak_rss_kib();
    for (auto _ : state) {
        platform::CancellationToken token;
        std::thread canceller([&] {
            // `yes` never ends by itself, so the run lasts until this cancel, about 10 s after the
            // start.
            token.wait_for(10s);
            token.cancel();
        });
        benchmark::DoNotOptimize(tool().execute(input, &token, [](const tools::ToolResult&) {}));
        canceller.join();
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024;
}
BENCHMARK(BM_YesCancelledAfter10s)->Unit(benchmark::kMillisecond)->Iterations(1);

// From the cancel to the return of the run, with `yes` writing as fast as it can.
void BM_CancelLatencyUnderFlood(benchmark::State& state) {
    double worst_ms = 0;
    for (auto _ : state) {
        platform::CancellationToken token;
        platform::ProcessCommand command;
        command.program = "yes";
        platform::ProcessWait wait;
        wait.cancel = &token;
        wait.keep = platform::OutputKeep::Tail;
        // Keeps the tail of the output, up to 2 << 20 = 2,097,152 bytes.
        wait.output_limit = std::size_t{2} << 20;
        std::chrono::steady_clock::time_point cancelled_at;
        std::thread canceller([&] {
            // The delay lets `yes` start and fill its pipe before the cancel arrives.
            std::this_thread::sleep_for(200ms);
            cancelled_at = std::chrono::steady_clock::now();
            token.cancel();
        });
        const auto result = platform::run_process(command, wait);
        const auto returned_at = std::chrono::steady_clock::now();
        canceller.join();
        benchmark::DoNotOptimize(result);
        const double ms =
            std::chrono::duration<double, std::milli>(returned_at - cancelled_at).count();
        worst_ms = std::max(worst_ms, ms);
        // Under UseManualTime only the cancel-to-return span counts, not the 200 ms wait;
        // SetIterationTime takes seconds, so 12.5 ms is passed as 0.0125.
        state.SetIterationTime(ms / 1000);
    }
    state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_CancelLatencyUnderFlood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
