// weixin.* requests through one `kestrune stdio` process, request to response: pure
// methods, and poll-live-once against a loopback iLink server, beside a ping.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/startup_bench.h"
#include "testkit/fake_http_server.h"

namespace {

// The newline that ends a request is appended here, so the captured lines carry none. The ping
// case is the baseline for the weixin methods.
void BM_Answer(benchmark::State& state, std::string_view line) {
    bench::use_private_lock_file();
    bench::time_answers(state, KESTRUNE_BINARY, std::string(line) + "\n");
}
BENCHMARK_CAPTURE(BM_Answer, ping, std::string_view(R"({"id":"1","method":"ping"})"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Answer, normalize_config,
                  std::string_view(R"({"id":"1","method":"weixin.normalize-config","params":)"
                                   R"({"config":{"accountId":"bot","allowFrom":"a,b,c"}}})"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The getupdates response is passed inline in the params, so this case does no network work; only
// poll-live-once below fetches.
BENCHMARK_CAPTURE(BM_Answer, poll_once,
                  std::string_view(R"({"id":"1","method":"weixin.poll-once","params":{"response":)"
                                   R"({"ret":0,"get_updates_buf":"c1","msgs":[{"from_user_id":"u",)"
                                   R"("message_id":"m","item_list":[{"type":1,"text_item":)"
                                   R"({"text":"hello"}}]}]}}})"))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_PollLiveOnce(benchmark::State& state) {
    // The fake server answers every POST to the getupdates path with an empty message list, so
    // each poll finds nothing. It is started before the process and lives until the function
    // returns, and its URL becomes the config's baseUrl so the request stays on loopback.
    testkit::FakeHttpServer server;
    server.on("POST", "/ilink/bot/getupdates",
              testkit::FakeResponse{.status = 200, .body = R"({"ret":0,"get_updates_buf":"c1","msgs":[]})"});
    bench::use_private_lock_file();
    bench::time_answers(state, KESTRUNE_BINARY, R"({"id":"1","method":"weixin.poll-live-once","params":{"config":)"
                        R"({"baseUrl":")" + server.url() + R"(","token":"t"}}})" "\n");
}
BENCHMARK(BM_PollLiveOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
