// Time from process start to the first answer: `kestrune stdio` answering one "ping"
// beside /bin/cat answering one line, and `kestrune version` from start to end beside
// /bin/true.
#include "bench/startup_bench.h"

#include <benchmark/benchmark.h>

namespace {

// /bin/cat echoes this line back, so one line feed from either child marks its answer.
constexpr std::string_view kPing = "{\"id\":\"1\",\"method\":\"ping\"}\n";

void first_answer(benchmark::State& state, const std::string& program,
                  std::vector<std::string> args) {
    // Set before the spawn, since the child takes its environment from environ at that moment.
    bench::use_private_lock_file();
    bench::time_first_answer(state, program, std::move(args), kPing);
}

void BM_KestruneFirstPing(benchmark::State& state) {
    first_answer(state, KESTRUNE_BINARY, {"stdio"});
}
void BM_CatFirstLine(benchmark::State& state) { first_answer(state, "/bin/cat", {}); }

void BM_TrueStartAndEnd(benchmark::State& state) {
    for (auto _ : state) {
        // Built and destroyed at once: the destructor closes both pipes and waits for the exit, so
        // each iteration is one full start-to-end run.
        bench::StdioChild child("/bin/true", {});
    }
}

void BM_KestruneVersionStartAndEnd(benchmark::State& state) {
    for (auto _ : state) {
        bench::StdioChild child(KESTRUNE_BINARY, {"version"});
    }
}

}  // namespace

// 50 iterations, repeated five times; only the aggregates across the repetitions are reported.
BENCHMARK(BM_KestruneFirstPing)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CatFirstLine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TrueStartAndEnd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KestruneVersionStartAndEnd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
