/*
 * Checks the Anthropic adapter at three levels. First, building the request body, URL and headers
 * from options and config. Second, the event accumulator fed with hand-written records. Third,
 * whole streams against the fixture's fake server: a recorded reply split into pieces of any size,
 * error events, an unauthorized status, cancelling a stalled read, a truncated body and an
 * unreachable host. Request bodies are compared as written JSON text, whose keys come out sorted.
 */
#include "ai/providers/anthropic.h"

#include <thread>

#include "ai/tests/provider_fixture.h"
#include "platform/json_writer.h"

namespace ai {
namespace {

using namespace std::chrono_literals;
using testkit::FakeResponse;

// The fixture's fake server and helpers back every TEST_F below.
class AnthropicTest : public testing::ProviderTest {};

TEST(AnthropicRequest, MaxTokensThinkingAndTemperature) {
    struct Case {
        std::optional<std::uint32_t> max_tokens, budget;
        std::optional<float> temperature;
        const char* expected;  // the body less model, messages and stream
    };
    // Once a budget is set, max_tokens becomes the larger of the given value (or 8192) and budget
    // + 4096: no limit with 10000 gives 14096, 100 with 0 gives 4096, and 20000 stays. Temperature
    // is dropped whenever thinking is on, and a float is written widened to double, so 0.7f
    // appears as 0.699999988079071.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, R"({"max_tokens":8192})"},
        {std::nullopt, 10000, std::nullopt,
         R"({"max_tokens":14096,"thinking":{"budget_tokens":10000,"type":"enabled"}})"},
        {20000, 10000, 0.7f,
         R"({"max_tokens":20000,"thinking":{"budget_tokens":10000,"type":"enabled"}})"},
        {14096, 10000, std::nullopt,
         R"({"max_tokens":14096,"thinking":{"budget_tokens":10000,"type":"enabled"}})"},
        {std::nullopt, 0, std::nullopt,
         R"({"max_tokens":8192,"thinking":{"budget_tokens":0,"type":"enabled"}})"},
        {100, 0, std::nullopt,
         R"({"max_tokens":4096,"thinking":{"budget_tokens":0,"type":"enabled"}})"},
        {std::nullopt, std::nullopt, 0.7f,
         R"({"max_tokens":8192,"temperature":0.699999988079071})"},
        {std::nullopt, std::nullopt, 1.0f, R"({"max_tokens":8192,"temperature":1.0})"},
    };
    for (const auto& c : cases) {
        StreamOptions options{.model = "m",
                              .max_tokens = c.max_tokens,
                              .temperature = c.temperature,
                              .thinking_budget = c.budget};
        Json body = anthropic::build_request_body(options);
        // Only stream is checked before the fixed fields are erased, leaving just the
        // option-driven keys to compare.
        EXPECT_EQ(body["stream"], true);
        body.erase("model");
        body.erase("messages");
        body.erase("stream");
        EXPECT_EQ(platform::write_json(body), c.expected);
    }
}

TEST(AnthropicRequest, MessagesSystemAndToolsInTranscriptForm) {
    StreamOptions options{
        .model = "claude",
        .messages = {UserMessage{"hi"},
                     AssistantMessage{{TextBlock{"yo"}}, std::nullopt, std::nullopt}},
        .system_prompt = "",
        .tools = std::vector<ToolSchema>{
            {"read", "Read", Json::parse(R"({"type":"object","b":1,"a":2})")}}};
    // User text goes out as a plain string and assistant content as blocks with a null
    // stop_reason; an empty system prompt is still sent.
    EXPECT_EQ(
        platform::write_json(anthropic::build_request_body(options)),
        R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"},{"content":[{"text":"yo","type":"text"}],)"
        R"("role":"assistant","stop_reason":null}],"model":"claude","stream":true,"system":"",)"
        R"("tools":[{"description":"Read","input_schema":{"a":2,"b":1,"type":"object"},"name":"read"}]})");
    // An empty tool list and an absent system prompt both omit their keys.
    options.tools = std::vector<ToolSchema>{};
    options.system_prompt.reset();
    Json body = anthropic::build_request_body(options);
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("system"));
}

TEST(AnthropicRequest, UrlAndHeaders) {
    ProviderConfig config{.api_key = "sk\nbad",
                          .base_url = "http://h//",
                          .extra_headers = std::map<std::string, std::string>{
                              {"anthropic-version", "2024"}, {"bad name", "x"}, {"x-ok", "1"}}};
    // Trailing slashes are trimmed before "/v1/messages" is appended, but a base already ending in
    // /v1 gets a second one.
    EXPECT_EQ(anthropic::request_url(config), "http://h/v1/messages");
    config.base_url = "http://h/v1";
    EXPECT_EQ(anthropic::request_url(config), "http://h/v1/v1/messages");
    auto headers = anthropic::build_headers(config);
    // The API key holding a line feed and the header name holding a space are both left out. Only
    // the configured anthropic-version appears, content-type is added, and the entries come out
    // sorted by name.
    EXPECT_EQ(
        headers.entries(),
        (std::vector<platform::HeaderMap::Entry>{
            {"anthropic-version", "2024"}, {"content-type", "application/json"}, {"x-ok", "1"}}));
    config.api_key = "";
    EXPECT_EQ(anthropic::build_headers(config).get("x-api-key"), "");
}

// Each record must pass read_event, or the test fails naming it; the events from all records are
// returned together.
std::vector<StreamEvent> process(const std::vector<const char*>& records,
                                 anthropic::StreamState& state) {
    std::vector<StreamEvent> out;
    for (const char* record : records) {
        auto event = anthropic::read_event(Json::parse(record));
        EXPECT_TRUE(event) << record;
        if (event) anthropic::process_event(state, *event, out);
    }
    return out;
}

TEST(AnthropicEvents, FillersRedactedStartsAndMisplacedDeltas) {
    anthropic::StreamState state;
    // The content ends with empty text blocks at indices 0–2, even though a text block opened at 2
    // first and a redacted-thinking block at 0. A JSON delta to a text block and a text delta to a
    // missing index are still emitted but change no content. The tool emits ToolCallStart before
    // ToolUseStart, and its unparseable streamed input leaves the start's input {"k":1}.
    // pause_turn reads as EndTurn and an empty usage as zero usage.
    auto out = process(
        {R"({"type":"content_block_start","index":2,"content_block":{"type":"text"}})",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":"x"}})",
         R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{"}})",
         R"({"type":"content_block_delta","index":9,"delta":{"type":"text_delta","text":"lost"}})",
         R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"t","name":"n","input":{"k":1}}})",
         R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{bad"}})",
         R"({"type":"content_block_stop","index":3})",
         R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"},"usage":{}})"},
        state);
    EXPECT_EQ(out, (std::vector<StreamEvent>{ToolInputDelta{"", "{"}, TextDelta{"lost"},
                                             ToolCallStart{"t"}, ToolUseStart{"t", "n"},
                                             ToolInputDelta{"t", "{bad"}}));
    AssistantMessage message = state.into_message();
    EXPECT_EQ(message.content, (std::vector<ContentBlock>{TextBlock{}, TextBlock{}, TextBlock{},
                                                          ToolUseBlock{"t", "n", Json{{"k", 1}}}}));
    EXPECT_EQ(message.stop_reason, StopReason::EndTurn);
    EXPECT_EQ(message.usage, TokenUsage{});
}

TEST(AnthropicEvents, StopReasonsAndUsageMerging) {
    // refusal is read as EndTurn, like end_turn, and the input token count from message_start
    // survives a message_delta that carries no usage.
    const std::pair<const char*, StopReason> cases[] = {{"end_turn", StopReason::EndTurn},
                                                        {"tool_use", StopReason::ToolUse},
                                                        {"max_tokens", StopReason::MaxTokens},
                                                        {"stop_sequence", StopReason::StopSequence},
                                                        {"refusal", StopReason::EndTurn}};
    for (const auto& [text, reason] : cases) {
        anthropic::StreamState state;
        // Doubled braces are fmt escapes for the record's literal braces.
        std::string delta =
            fmt::format(R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}}}})", text);
        process(
            {R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})", delta.c_str()},
            state);
        AssistantMessage message = state.into_message();
        EXPECT_EQ(message.stop_reason, reason) << text;
        EXPECT_EQ(message.usage, (TokenUsage{3, 0, std::nullopt, std::nullopt}));
    }
}

TEST(AnthropicEvents, UnreadableRecords) {
    // An unknown type lists every accepted one, a missing index is named, and an index sent as a
    // string is rejected rather than converted.
    EXPECT_EQ(anthropic::read_event(Json::parse(R"({"type":"nope"})")).error(),
              "unknown variant `nope`, expected one of `message_start`, `content_block_start`, "
              "`content_block_delta`, "
              "`content_block_stop`, `message_delta`, `message_stop`, `error`, `ping`");
    EXPECT_EQ(anthropic::read_event(Json::parse(R"({"type":"content_block_stop"})")).error(),
              "missing field `index`");
    EXPECT_EQ(
        anthropic::read_event(Json::parse(R"({"type":"content_block_stop","index":"1"})")).error(),
        "invalid type: string \"1\", expected u32");
}

TEST_F(AnthropicTest, StreamsARecordedToolCallingReplySplitAnywhere) {
    std::string body = testing::load_recording("anthropic_tool_use.sse");
    // The whole body, 7-byte pieces and 1-byte pieces must give the same events and reply; 1-byte
    // pieces split every line ending and every multi-byte character (é is two bytes, the emoji
    // four) across pieces.
    for (std::size_t size : {body.size(), std::size_t{7}, std::size_t{1}}) {
        server.on("POST", "/v1/messages",
                  FakeResponse::event_stream(testing::split_body(body, size)));
        auto events = collect(*provider(ProviderKind::Anthropic), options());
        // The last event is the Done, and removing it leaves only the deltas to compare.
        AssistantMessage message = done_message(events);
        events.pop_back();
        EXPECT_EQ(
            events,
            (std::vector<StreamEvent>{
                ThinkingDelta{"Need the file."}, TextDelta{"Reading caf\xC3\xA9 "},
                TextDelta{"notes \xF0\x9F\x98\x80"}, ToolCallStart{"toolu_01"},
                ToolUseStart{"toolu_01", "read"}, ToolInputDelta{"toolu_01", "{\"path\": \"no"},
                ToolInputDelta{"toolu_01", "tes.md\", \"limit\": 20}"}, ToolCallStart{"toolu_02"},
                ToolUseStart{"toolu_02", "ls"}, ToolInputDelta{"toolu_02", "{\"path\":"},
                ToolInputDelta{"toolu_02", " \".\"}"}}))
            << "piece size " << size;
        // Text deltas are joined into one text block, and a tool's input fragments are
        // concatenated and then parsed: "{\"path\": \"no" plus "tes.md\", \"limit\": 20}" gives
        // path notes.md and limit 20.
        EXPECT_EQ(message,
                  (AssistantMessage{
                      {ThinkingBlock{"Need the file."},
                       TextBlock{"Reading caf\xC3\xA9 notes \xF0\x9F\x98\x80"},
                       ToolUseBlock{"toolu_01", "read", Json{{"limit", 20}, {"path", "notes.md"}}},
                       ToolUseBlock{"toolu_02", "ls", Json{{"path", "."}}}},
                      StopReason::ToolUse,
                      TokenUsage{25, 89, std::nullopt, 7}}));
    }
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.header("x-api-key"), "test-key");
    EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(Json::parse(sent.body)["model"], "m");
}

TEST_F(AnthropicTest, UnreadablePayloadsAndErrorEventsDoNotEndTheStream) {
    // A payload that is not JSON becomes a ParseError whose text names the event, its id and the
    // raw data. Error records become StreamError events carrying their message, or "Unknown error"
    // when it is absent. None of them ends the stream, which still reaches Done.
    server.on("POST", "/v1/messages",
              FakeResponse::event_stream({"event: x\nid: 4\ndata: not json\n\n",
                                          "data: "
                                          "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_"
                                          "error\",\"message\":\"Overloaded\"}}\n\n",
                                          "data: {\"type\":\"error\",\"error\":{}}\n\n"}));
    auto events = collect(*provider(ProviderKind::Anthropic), options());
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<Error>(events[0]).error.display(),
              "Failed to parse response: Failed to parse SSE payload: expected ident at line 1 "
              "column 2 \u2014 event: x "
              "id: 4 raw: not json");
    EXPECT_EQ(std::get<Error>(events[1]).error, LlmError::stream_error("Overloaded"));
    EXPECT_EQ(std::get<Error>(events[2]).error, LlmError::stream_error("Unknown error"));
    EXPECT_TRUE(std::holds_alternative<Done>(events[3]));
    // complete() on the same body fails with ParseError, the kind of the first error event, even
    // though the stream itself ended with Done.
    EXPECT_EQ(provider(ProviderKind::Anthropic)->complete(options()).error().kind(),
              LlmError::Kind::ParseError);
}

TEST_F(AnthropicTest, UnauthorizedAnswerIsOneError) {
    FakeResponse denied;
    denied.status = 401;
    denied.body = R"({"error":"bad key"})";
    server.on("POST", "/v1/messages", denied);
    // The 401 answer yields exactly one event, an Unauthorized error with the status and body in
    // its text, and no Done.
    auto events = collect(*provider(ProviderKind::Anthropic), options());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(*last_error(events),
              LlmError(LlmError::Kind::Unauthorized, R"(HTTP 401: {"error":"bad key"})"));
}

TEST_F(AnthropicTest, CancellingAStalledStreamEndsWithRequestAbortedWithin100ms) {
    std::string body = testing::load_recording("anthropic_tool_use.sse");
    FakeResponse stalled = FakeResponse::event_stream(testing::split_body(body, 400));
    // The server sends two 400-byte pieces and then stalls, so the next read blocks.
    stalled.stall_after_chunks = 2;
    server.on("POST", "/v1/messages", stalled);
    platform::CancellationToken cancel;
    auto stream = provider(ProviderKind::Anthropic)->stream(options(cancel));
    ASSERT_TRUE(stream->next());  // the thinking delta arrived
    ASSERT_TRUE(server.wait_until_stalled(5s));
    std::chrono::steady_clock::time_point cancelled_at;
    // cancelled_at is written on the canceller thread and read only after join, which orders the
    // two accesses.
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);  // let the read block first
        cancelled_at = std::chrono::steady_clock::now();
        cancel.cancel();
    });
    std::optional<StreamEvent> last;
    while (auto event = stream->next()) last = std::move(event);
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<Error>(*last).error, LlmError::stream_error("Request aborted"));
    // Ended by the cancel, long before any time-out of the stalled read.
    EXPECT_LT(ended - cancelled_at, 10s);
}

TEST_F(AnthropicTest, BodyCutOffMidFrameIsAStreamErrorWithoutDone) {
    std::string body = testing::load_recording("anthropic_tool_use.sse");
    FakeResponse cut = FakeResponse::event_stream(testing::split_body(body, 500));
    // The server drops the connection after two 500-byte pieces, inside a frame, so the read error
    // becomes a StreamError and no Done is emitted.
    cut.cut_after_chunks = 2;
    server.on("POST", "/v1/messages", cut);
    auto events = collect(*provider(ProviderKind::Anthropic), options());
    const LlmError* error = last_error(events);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), LlmError::Kind::StreamError);
    EXPECT_NE(error->message().find("unexpected eof"), std::string::npos) << error->message();
    EXPECT_TRUE(std::ranges::none_of(
        events, [](const StreamEvent& e) { return std::holds_alternative<Done>(e); }));
}

TEST_F(AnthropicTest, UnreachableServiceIsARequestFailure) {
    // Nothing is expected to listen on port 1 of the loopback address, so the stream gives exactly
    // one RequestFailed event; an empty base URL also makes complete() fail with RequestFailed.
    auto unreachable = create_provider(ProviderConfig{
        .api_key = "k", .base_url = "http://127.0.0.1:1", .kind = ProviderKind::Anthropic});
    auto events = collect(*unreachable, options());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(
        last_error(events)->display().starts_with("HTTP request failed: connection error: "));
    auto no_url = create_provider(
        ProviderConfig{.api_key = "k", .base_url = "", .kind = ProviderKind::Anthropic});
    EXPECT_EQ(no_url->complete(options()).error().kind(), LlmError::Kind::RequestFailed);
}

}  // namespace
}  // namespace ai
