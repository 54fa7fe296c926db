// One request at a time through one `kestrune stdio` process: a "tool.execute" of the
// read tool on a small file beside a "ping", each timed from the request line to its
// answer.
#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

#include "bench/startup_bench.h"

namespace {

void round_trips(benchmark::State& state, const std::string& line) {
    bench::use_private_lock_file();
    bench::time_answers(state, KESTRUNE_BINARY, line);
}

void BM_PingRoundTrip(benchmark::State& state) {
    round_trips(state, "{\"id\":\"1\",\"method\":\"ping\"}\n");
}

void BM_ReadToolExecuteRoundTrip(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kestrune-bench-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "one line of notes\nand another\n";
    round_trips(state, R"({"id":"1","method":"tool.execute","params":{"name":"read","cwd":")" +
                           dir.string() + R"(","params":{"file_path":"notes.txt"}}})" + "\n");
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadToolExecuteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
