// Writing the lines the stdio server sends and reading the lines it receives.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_reader.h"

namespace {

using platform::Json;
using platform::OrderedJson;

// The text carries a multi-byte UTF-8 sequence, so each write passes non-ASCII bytes through the
// writer.
Json text_delta_event() {
    return Json{{"data", {{"text", "Hello, here is the next part of the answer \xE2\x80\x94 ok."}}},
                {"event", "text_delta"},
                {"id", "req-1"}};
}

// The result holds two copies of an assistant message mixing a text block and a tool_use block,
// giving a response line of realistic nesting and size.
OrderedJson session_response() {
    Json message = {
        {"role", "assistant"},
        {"content", Json::array({{{"type", "text"}, {"text", "Done: 3 files changed."}},
                                 {{"type", "tool_use"},
                                  {"id", "toolu_01"},
                                  {"name", "read_file"},
                                  {"input", {{"path", "src/main.cpp"}, {"limit", 200}}}}})},
        {"stop_reason", "end_turn"},
        {"usage", {{"input_tokens", 1532}, {"output_tokens", 87}}}};
    // Keys in OrderedJson keep insertion order, so "id" is written before "result".
    OrderedJson response;
    response["id"] = "req-42";
    // Converting 0.7f to double gives 0.699999988079071..., not 0.7, so the writer's float
    // formatting is exercised on a value that has no short exact form.
    response["result"] = Json{{"session_id", "0b6c1f64-3f5e-4a43-9a83-2f3f4a0e8c11"},
                              {"messages", Json::array({message, message})},
                              {"temperature", static_cast<double>(0.7f)}};
    return response;
}

// The two raw literals join into one session.load line; its size is the byte count for the read
// benchmarks.
constexpr std::string_view request_line =
    R"({"id":"17","method":"session.load","params":{"session_id":"0b6c1f64-3f5e-4a43-9a83-)"
    R"(2f3f4a0e8c11","sessions_dir":"/home/user/.kestrune/sessions","limit":50}})";

void BM_WriteEventLine(benchmark::State& state) {
    const Json event = text_delta_event();
    std::string line;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so after the first pass only the append itself is
        // timed, not a new allocation.
        line.clear();
        platform::append_json(line, event);
        line += '\n';
        benchmark::DoNotOptimize(line.data());
    }
    // Every pass writes the same event, so the last line's size stands for each iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WriteEventLine);

void BM_WriteResponseLine(benchmark::State& state) {
    const OrderedJson response = session_response();
    std::size_t size = 0;
    for (auto _ : state) {
        // Unlike the event benchmark, each pass builds a fresh string, so its allocation is part
        // of the time.
        std::string line = platform::write_json(response);
        size = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteResponseLine);

// The library's own serialiser on the same value, for comparison only.
void BM_WriteResponseLineBaseline(benchmark::State& state) {
    const OrderedJson response = session_response();
    for (auto _ : state) {
        // An indent of -1 writes the compact form, ensure_ascii false keeps UTF-8 bytes as they
        // are, and invalid UTF-8 is replaced rather than thrown on.
        std::string line = response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_WriteResponseLineBaseline);

void BM_ReadRequestLine(benchmark::State& state) {
    // Built once outside the loop, so each parse is timed with the top-level duplicate check but
    // not its setup.
    const platform::JsonParseOptions options{
        platform::reject_top_level_duplicates({"id", "method", "params"})};
    for (auto _ : state) {
        auto value = platform::parse_json(request_line, options);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_line.size()));
}
BENCHMARK(BM_ReadRequestLine);

// A request line parsed and its params read as a record, as a handler does.
void BM_ReadRequestLineAndParams(benchmark::State& state) {
    static constexpr std::string_view fields[] = {"session_id", "sessions_dir", "limit"};
    for (auto _ : state) {
        // Parsed without options, unlike the plain read benchmark; the time adds reading three
        // params fields through RecordReader.
        auto value = platform::parse_json(request_line);
        const Json& params = (*value)["params"];
        platform::RecordReader record(params, "struct LoadParams", fields);
        std::string session_id;
        std::optional<std::string> sessions_dir;
        std::optional<std::uint32_t> limit;
        record.required("session_id", session_id);
        record.optional("sessions_dir", sessions_dir);
        record.optional("limit", limit);
        benchmark::DoNotOptimize(record.finish());
    }
}
BENCHMARK(BM_ReadRequestLineAndParams);

// The library's own parser on the same line, for comparison only.
void BM_ReadRequestLineBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // With no callback and exceptions off, bad input gives a discarded value instead of
        // throwing.
        auto value = Json::parse(request_line, nullptr, false);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadRequestLineBaseline);

}  // namespace
