// Big lines through the release binary, each beside `cat` echoing a line of the same
// size in the same run: a 16 MB "ping" line to its answer, "images.save" of a 32 MB
// image to its answer, and a chat whose model streams one 30 MB text delta, from the
// chat line to the end of that delta's event line. Bytes per second count the request
// line (the delta's text for the chat).
#include <benchmark/benchmark.h>

#include <thread>
#include <nlohmann/json.hpp>

#include "bench/startup_bench.h"
#include "platform/base64.h"
#include "testkit/fake_model.h"
#include "testkit/temp_dir.h"

namespace {

using nlohmann::json;

constexpr std::size_t kPingPadding = 16u << 20;
constexpr std::size_t kImageBytes = 32u << 20;
constexpr std::size_t kDeltaBytes = 30u << 20;

std::string request_line(const std::string& method, const json& params) {
    return json{{"id", "1"}, {"method", method}, {"params", params}}.dump() + "\n";
}

// Times `line` to its one answer line, through a fresh `program` per run.
void time_line(benchmark::State& state, const std::string& program,
               std::vector<std::string> args, const std::string& line) {
    bench::use_private_lock_file();
    bench::StdioChild child(program, std::move(args));
    for (auto _ : state) {
        // Written from a thread of its own: `cat` answers while the line still arrives.
        std::thread writer([&] { child.write_all(line); });
        if (!child.read_lines(1)) state.SkipWithError("no answer");
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

const std::string& padded_ping() {
    static const std::string line = request_line("ping", {{"padding", std::string(kPingPadding, 'p')}});
    return line;
}

const std::string& image_save() {
    static const testkit::TempDir dir;
    static const std::string line = request_line(
        "images.save", {{"conversation_id", "bench"}, {"media_type", "image/png"},
                        {"images_dir", dir.path().string()},
                        {"data", platform::base64_encode(std::string(kImageBytes, '\x89'))}});
    return line;
}

void BM_PaddedPing16MB(benchmark::State& state) {
    time_line(state, KESTRUNE_BINARY, {"stdio"}, padded_ping());
}
void BM_CatPaddedPing16MB(benchmark::State& state) {
    time_line(state, "/bin/cat", {}, padded_ping());
}
void BM_ImagesSave32MB(benchmark::State& state) {
    time_line(state, KESTRUNE_BINARY, {"stdio"}, image_save());
}
void BM_CatImagesSave32MB(benchmark::State& state) {
    time_line(state, "/bin/cat", {}, image_save());
}

// One chat whose model answers with a single text delta of kDeltaBytes.
void BM_ChatOneBigTextDelta(benchmark::State& state) {
    const testkit::ModelDialect& dialect = testkit::kOpenAiDialect;
    const testkit::TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    bench::use_private_lock_file();
    const std::string delta(kDeltaBytes, 'd');
    testkit::FakeHttpServer model;
    model.on("POST", dialect.path, testkit::FakeResponse::event_stream({dialect.text(delta)}));
    bench::StdioChild child(KESTRUNE_BINARY, {"stdio"});
    int n = 0;
    for (auto _ : state) {
        const json params = {{"message", "Say it."}, {"provider_type", dialect.provider_type},
                             {"api_key", "k"}, {"model", "m"}, {"base_url", model.url()},
                             {"cwd", dir.path().string()},
                             {"config_path", (dir.path() / "config.toml").string()},
                             {"sessions_dir", (dir.path() / "sessions").string()},
                             {"session_id", "big-" + std::to_string(++n)}};
        child.write_all(request_line("agent.chat", params));
        if (!child.read_until("\"event\":\"text_delta\"")) state.SkipWithError("no delta");
        state.PauseTiming();
        if (!child.read_until("\"event\":\"done\"")) state.SkipWithError("no done");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeltaBytes));
}

}  // namespace

BENCHMARK(BM_PaddedPing16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CatPaddedPing16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ImagesSave32MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CatImagesSave32MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ChatOneBigTextDelta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
