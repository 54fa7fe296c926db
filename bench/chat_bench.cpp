// A chat through the binary against a fake model service on loopback: the time from the
// chat's request line to the model request, from the end of a model reply that calls
// the read tool to the next model request, and the server's resident memory once the
// chat is over; the same first request of a fresh server, with its memory after the
// handshake (a ping and a config.load). Beside them, a ping's round trip on the same warm server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "bench/startup_bench.h"
#include "testkit/fake_model.h"
#include "testkit/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testkit::FakeResponse;

const testkit::ModelDialect& kDialect = testkit::kOpenAiDialect;

// When the model's requests arrived and when its tool-calling replies were handed out.
struct Timeline {
    std::mutex mutex;
    std::vector<Clock::time_point> requests;
    std::vector<Clock::time_point> tool_replies;
};

// A server whose model answers each chat with `calls_tool` first a read call, then text.
class ChatServer {
public:
    explicit ChatServer(bool calls_tool) {
        bench::use_private_lock_file();
        ::setenv("HOME", dir_.path().c_str(), 1);
        std::ofstream(dir_.path() / "notes.txt") << "the secret is 42\n";
        child_.emplace(KESTRUNE_BINARY, std::vector<std::string>{"stdio"});
        model_.on("POST", kDialect.path, [this, calls_tool](const testkit::RecordedRequest& request) {
            std::lock_guard lock(timeline.mutex);
            timeline.requests.push_back(Clock::now());
            const bool first_turn = request.body.find("tool_call_id") == std::string::npos;
            if (calls_tool && first_turn) {
                timeline.tool_replies.push_back(Clock::now());
                return FakeResponse::event_stream(
                    {kDialect.call("c1", "read", {{"file_path", "notes.txt"}})});
            }
            return FakeResponse::event_stream({kDialect.text("It is 42.")});
        });
        // The host's handshake: a ping, then the configuration the chats will use.
        child_->write_all("{\"id\":\"p\",\"method\":\"ping\"}\n");
        child_->read_lines(1);
        child_->write_all(json{{"id", "l"}, {"method", "config.load"},
                               {"params", {{"config_path", config_path().string()}}}}
                              .dump() +
                          "\n");
        child_->read_lines(1);
    }

    // Runs one chat to its "done"; the time its line was written.
    Clock::time_point chat(int n) {
        json params = {{"message", "What is the secret?"}, {"provider_type", kDialect.provider_type},
                       {"api_key", "k"}, {"model", "m"}, {"base_url", model_.url()},
                       {"system_prompt", "Be brief."}, {"cwd", dir_.path().string()},
                       {"config_path", config_path().string()},
                       {"sessions_dir", (dir_.path() / "sessions").string()},
                       {"session_id", "bench-" + std::to_string(n)}};
        const std::string line =
            json{{"id", "c"}, {"method", "agent.chat"}, {"params", params}}.dump() + "\n";
        const Clock::time_point written = Clock::now();
        child_->write_all(line);
        if (!child_->read_until("\"event\":\"done\"")) throw std::runtime_error("no done");
        return written;
    }

    double ping_us() {
        const Clock::time_point start = Clock::now();
        child_->write_all("{\"id\":\"p\",\"method\":\"ping\"}\n");
        child_->read_lines(1);
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

    long resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
        std::string key;
        while (status >> key) {
            long value = 0;
            if (key == "VmRSS:" && status >> value) return value;
        }
        return -1;
    }

    Timeline timeline;

private:
    std::filesystem::path config_path() const { return dir_.path() / "config.toml"; }

    testkit::TempDir dir_;
    testkit::FakeHttpServer model_;
    std::optional<bench::StdioChild> child_;  // started once HOME and the lock file are ours
};

double micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

void BM_ChatLineToFirstModelRequest(benchmark::State& state) {
    ChatServer server(false);
    int n = 0;
    for (auto _ : state) {
        const Clock::time_point written = server.chat(++n);
        std::lock_guard lock(server.timeline.mutex);
        state.SetIterationTime(micros(server.timeline.requests.back() - written) / 1e6);
    }
    state.counters["idle_rss_kib"] = static_cast<double>(server.resident_kib());
}

// A fresh server per chat: started, the handshake answered, then the chat after the
// pause given in milliseconds (0: at once; 500: a person typing the first prompt).
void BM_FirstChatOfAFreshServer(benchmark::State& state) {
    long handshake_rss_kib = 0;
    long before_chat_rss_kib = 0;
    for (auto _ : state) {
        ChatServer server(false);
        handshake_rss_kib = server.resident_kib();
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        before_chat_rss_kib = server.resident_kib();
        const Clock::time_point written = server.chat(1);
        std::lock_guard lock(server.timeline.mutex);
        state.SetIterationTime(micros(server.timeline.requests.back() - written) / 1e6);
    }
    state.counters["handshake_rss_kib"] = static_cast<double>(handshake_rss_kib);
    state.counters["before_chat_rss_kib"] = static_cast<double>(before_chat_rss_kib);
}

void BM_ReadToolRoundTrip(benchmark::State& state) {
    ChatServer server(true);
    int n = 0;
    for (auto _ : state) {
        server.chat(++n);
        std::lock_guard lock(server.timeline.mutex);
        const auto& requests = server.timeline.requests;
        state.SetIterationTime(micros(requests.back() - server.timeline.tool_replies.back()) / 1e6);
    }
    state.counters["idle_rss_kib"] = static_cast<double>(server.resident_kib());
}

void BM_PingRoundTripBaseline(benchmark::State& state) {
    ChatServer server(false);
    for (auto _ : state) state.SetIterationTime(server.ping_us() / 1e6);
}

}  // namespace

BENCHMARK(BM_ChatLineToFirstModelRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_FirstChatOfAFreshServer)->Arg(0)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadToolRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PingRoundTripBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
