// Pipelined "ping" requests through one `kestrune stdio` process, answers per second.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/startup_bench.h"

namespace {

void BM_PipelinedPings(benchmark::State& state) {
    bench::use_private_lock_file();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string batch;
    for (std::size_t i = 0; i < count; ++i)
        batch += "{\"id\":\"" + std::to_string(i) + "\",\"method\":\"ping\"}\n";
    bench::StdioChild child(KESTRUNE_BINARY, {"stdio"});
    for (auto _ : state) {
        // The writer runs on its own thread so the child's answers are read while requests are
        // still being written; writing all 10,000 first could fill both pipes and leave parent and
        // child blocked on each other.
        std::thread writer([&] { child.write_all(batch); });
        if (!child.read_lines(count)) state.SkipWithError("answers missing");
        writer.join();
    }
    // Each iteration gets `count` answers, so items per second is answers per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

}  // namespace

BENCHMARK(BM_PipelinedPings)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
