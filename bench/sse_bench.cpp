// Parsing a long model response stream: event-stream framing with UTF-8 validation,
// then each adapter's record reading and reply assembly, fed in network-sized pieces.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ai/providers/anthropic.h"
#include "ai/providers/openai.h"
#include "ai/sse.h"

namespace {

constexpr std::size_t PIECE = 1400;  // about one TCP segment

// A reply of `deltas` text deltas (with some non-ASCII text) and one tool call whose
// arguments arrive in many fragments, in the Anthropic wire form.
std::string anthropic_stream(int deltas) {
    std::string body =
        "event: message_start\ndata: "
        "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":900}}}\n\n"
        "event: content_block_start\ndata: "
        "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\","
        "\"text\":\"\"}}\n\n";
    for (int i = 0; i < deltas; ++i) {
        body += fmt::format(
            "event: content_block_delta\ndata: "
            "{{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{{\"type\":\"text_delta\","
            "\"text\":\"word {} caf\\u00e9 na\xC3\xAFve \"}}}}\n\n",
            i);
    }
    body +=
        "event: content_block_start\ndata: "
        "{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\","
        "\"id\":\"t\",\"name\":\"write\",\"input\":{}}}\n\n";
    // The tool arguments come as an opening fragment, deltas/4 middle fragments (5,000 for 20,000
    // deltas) and a closing one; none is JSON by itself, only their concatenation is.
    body +=
        "event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
        "\"partial_json\":\"{\\\"content\\\": \\\"\"}}\n\n";
    for (int i = 0; i < deltas / 4; ++i) {
        body +=
            "event: content_block_delta\ndata: "
            "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_"
            "delta\",\"partial_json\":\"line of file text\\\\n\"}}\n\n";
    }
    body +=
        "event: content_block_delta\ndata: "
        "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
        "\"partial_json\":\"\\\"}\"}}\n\n";
    // The stop reason and output token usage come in message_delta, after the last content block
    // stops.
    body +=
        "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
        "event: message_delta\ndata: "
        "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_"
        "tokens\":5000}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return body;
}

// One chunk per text delta, then a chunk with finish_reason "stop", a usage-only chunk with empty
// choices, and the [DONE] line: 20,003 payloads for 20,000 deltas.
std::string openai_stream(int deltas) {
    std::string body;
    for (int i = 0; i < deltas; ++i) {
        body += fmt::format(
            "data: "
            "{{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":"
            "\"m\","
            "\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"word {} caf\xC3\xA9 "
            "\"}},\"finish_reason\":null}}]}}\n\n",
            i);
    }
    body +=
        "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
        "data: "
        "{\"choices\":[],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":5000}}\n\ndata: "
        "[DONE]\n\n";
    return body;
}

// The lambda captures `body` and `offset` by reference, so both must outlive the returned stream.
// Each call yields the next PIECE bytes: a 3,000-byte body arrives as 1,400, 1,400 and 200 bytes,
// then an empty optional for the end.
ai::SsePayloadStream payloads_of(const std::string& body, std::size_t& offset) {
    offset = 0;
    return ai::SsePayloadStream(
        [&body, &offset]() -> std::expected<std::optional<std::string>, ai::SseFailure> {
            if (offset >= body.size()) return std::optional<std::string>{};
            std::string piece = body.substr(offset, PIECE);
            offset += piece.size();
            return piece;
        });
}

// kIsRate divides iterations times events by the elapsed time, giving payloads per second beside
// the bytes per second.
void report(benchmark::State& state, std::size_t bytes, std::size_t events) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * events), benchmark::Counter::kIsRate);
}

void BM_SseFramingOnly(benchmark::State& state) {
    std::string body = anthropic_stream(20000);
    std::size_t events = 0;
    for (auto _ : state) {
        std::size_t offset;
        auto payloads = payloads_of(body, offset);
        events = 0;
        while (auto item = payloads.next()) ++events;
        benchmark::DoNotOptimize(events);
    }
    report(state, body.size(), events);
}
BENCHMARK(BM_SseFramingOnly)->Unit(benchmark::kMillisecond);

// Frames and assembles `body` as the adapter of `Provider` does; the payload count.
template <class State>
std::size_t assemble(const std::string& body) {
    std::size_t offset;
    auto payloads = payloads_of(body, offset);
    State assembled;
    std::vector<ai::StreamEvent> out;
    std::size_t events = 0;
    while (auto item = payloads.next()) {
        // Cleared before each payload so `out` holds only that payload's events while its capacity
        // is reused.
        out.clear();
        // std::get throws if the item holds anything other than an SsePayload.
        process_payload(assembled, std::get<ai::SsePayload>(*item), out);
        ++events;
    }
    // Building the final message inside the loop keeps reply assembly in the timed work.
    benchmark::DoNotOptimize(assembled.into_message());
    return events;
}

void BM_AnthropicStreamAssembly(benchmark::State& state) {
    std::string body = anthropic_stream(20000);
    std::size_t events = 0;
    // Every iteration parses the same body, so the last count stands for all.
    for (auto _ : state) events = assemble<ai::anthropic::StreamState>(body);
    report(state, body.size(), events);
}
BENCHMARK(BM_AnthropicStreamAssembly)->Unit(benchmark::kMillisecond);

void BM_OpenAIStreamAssembly(benchmark::State& state) {
    std::string body = openai_stream(20000);
    std::size_t events = 0;
    for (auto _ : state) events = assemble<ai::openai::StreamState>(body);
    report(state, body.size(), events);
}
BENCHMARK(BM_OpenAIStreamAssembly)->Unit(benchmark::kMillisecond);

}  // namespace
