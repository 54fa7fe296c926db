// The agent loop's own cost: a 50-turn run against a provider and a tool that answer at
// once (49 tool turns, then a final answer), and the time from a tool's result to the
// next model request. Beside it, starting and joining one thread, which every model
// call and every extra tool call of a turn pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/agent_loop.h"
#include "agent/tests/fake_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
using agent::testing::FakeProvider;
using agent::testing::FakeTool;

constexpr int TURNS = 50;

// When each tool result was returned and each request was made, in order.
struct Timeline {
    std::mutex mutex;
    std::vector<Clock::time_point> results;
    std::vector<Clock::time_point> requests;

    void mark(std::vector<Clock::time_point>& into) {
        auto now = Clock::now();
        std::lock_guard lock(mutex);
        into.push_back(now);
    }
    // The mean time from a tool result to the next request, in microseconds.
    double mean_gap_us() {
        std::lock_guard lock(mutex);
        double total = 0;
        for (std::size_t i = 0; i < results.size() && i + 1 < requests.size(); ++i) {
            total +=
                std::chrono::duration<double, std::micro>(requests[i + 1] - results[i]).count();
        }
        return results.empty() ? 0 : total / static_cast<double>(results.size());
    }
};

// A provider that calls the tool until the last turn, timestamping every request.
std::shared_ptr<FakeProvider> provider_for(Timeline& timeline) {
    auto provider = std::make_shared<FakeProvider>();
    provider->set_recording(false);
    auto turn = std::make_shared<int>(0);
    provider->set_fallback([turn, &timeline] {
        timeline.mark(timeline.requests);
        if (++*turn == TURNS) return agent::testing::text_reply("done");
        return agent::testing::tool_reply(
            {ai::ToolUseBlock{"call" + std::to_string(*turn), "echo", {{"n", *turn}}}});
    });
    return provider;
}

void BM_AgentLoop50Turns(benchmark::State& state) {
    double gap_us = 0;
    for (auto _ : state) {
        Timeline timeline;
        auto tool = std::make_shared<FakeTool>(
            "echo", [&timeline](const nlohmann::json&, const platform::CancellationToken*,
                                const tools::ProgressCallback&) {
                auto result = tools::ToolResult::text("ok");
                timeline.mark(timeline.results);
                return result;
            });
        agent::AgentLoopConfig config;
        config.provider = provider_for(timeline);
        config.model = "m";
        config.system_prompt = "You are a helpful assistant.";
        config.messages = {ai::UserMessage{std::string("start")}};
        config.tools = {tool};
        config.on_event = [](agent::AgentEvent) {};
        config.max_turns = TURNS;
        auto history = agent::agent_loop(std::move(config));
        if (!history || history->size() != 2 * TURNS) state.SkipWithError("run did not complete");
        gap_us += timeline.mean_gap_us();
    }
    state.counters["per_turn"] = benchmark::Counter(
        TURNS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["result_to_request_us"] =
        benchmark::Counter(gap_us / static_cast<double>(state.iterations()));
}

void BM_BareThreadSpawn(benchmark::State& state) {
    for (auto _ : state) {
        std::thread thread([] {});
        thread.join();
    }
}

}  // namespace

BENCHMARK(BM_AgentLoop50Turns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareThreadSpawn)->Unit(benchmark::kMicrosecond);
