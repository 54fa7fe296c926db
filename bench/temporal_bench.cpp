// temporal.resolve: one resolution once the patterns are built, and a fresh server's
// first resolution (zone database load included) beside its first ping.
#include <benchmark/benchmark.h>

#include "bench/startup_bench.h"
#include "temporal/resolve.h"

namespace {

// The untimed call before the loop pays the one-time setup (building the patterns, looking up the
// zone), so the loop times only warm resolutions; the fixed reference instant makes every run
// resolve against the same day. Dereferencing `reference` relies on that zone and time having
// parsed.
void BM_ResolveAfterFirst(benchmark::State& state, const char* text) {
    const auto reference = temporal::fixed_offset_datetime("Asia/Shanghai", "2025-03-07T14:30:00");
    temporal::resolve_temporal(text, *reference, "Asia/Shanghai", temporal::TemporalLanguage::Unknown);
    for (auto _ : state) {
        benchmark::DoNotOptimize(temporal::resolve_temporal(text, *reference, "Asia/Shanghai",
                                                            temporal::TemporalLanguage::Unknown));
    }
}
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, english, "next Monday at 9am");
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, chinese, "明天下午3点半");
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, calendar, "下个月第二个星期一");
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, english_ordinal, "last Friday of the month at 3 in the afternoon");
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, chinese_day_of_month, "下下个月15号晚上12点半");
BENCHMARK_CAPTURE(BM_ResolveAfterFirst, sentence,
                  "Can we move the quarterly review from the 31st to the first Monday of April at 10am?");
// 80 bytes, read whole with a zone.
BENCHMARK_CAPTURE(
    BM_ResolveAfterFirst, sentence_80_bytes,
    "Remind me to call mom tomorrow at a quarter past 5pm CET about the budget review");

// Both cases go through the same helper with the same binary and arguments, so the only difference
// is the request line and the gap between them is the cost of the first resolution, zone load
// included.
void BM_FirstRequest(benchmark::State& state, std::string_view line) {
    bench::use_private_lock_file();
    bench::time_first_answer(state, KESTRUNE_BINARY, {"stdio"}, line);
}
// Each iteration starts a fresh process, so the count is fixed at 30 iterations times 3
// repetitions instead of left to the library's automatic choice, and only the aggregates are
// reported, in milliseconds.
BENCHMARK_CAPTURE(BM_FirstRequest, temporal,
                  std::string_view(R"({"id":"1","method":"temporal.resolve","params":)"
                                   R"(["tomorrow 3pm","2025-03-07T14:30:00","Europe/Berlin"]})"
                                   "\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// Baseline for the case above: the same first-answer timing with a request that does no temporal
// work.
BENCHMARK_CAPTURE(BM_FirstRequest, ping, std::string_view("{\"id\":\"1\",\"method\":\"ping\"}\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
