/*
 * Tests the Google provider in three layers. build_request_body and request_url turn StreamOptions
 * and ProviderConfig into the outgoing request. read_chunk and process_chunk turn each streamed
 * JSON chunk into StreamEvents while building up a StreamState, which into_message finally turns
 * into an AssistantMessage. The GoogleTest fixture drives the whole provider against a fake server
 * that replays a recorded event stream. platform::write_json writes object keys in sorted order,
 * so expected strings list keys alphabetically whatever order they were built in.
 */
#include "ai/providers/google.h"

#include "ai/tests/provider_fixture.h"
#include "platform/json_writer.h"

namespace ai {
namespace {

using testkit::FakeResponse;

// Gets the fake server, provider factory, default options and event helpers from the shared
// provider fixture.
class GoogleTest : public testing::ProviderTest {};

TEST(GoogleRequest, ContentsPartsAndFunctionResponses) {
    ImageSource webp{"base64", ImageMediaType::Webp, "AA==", "kestrune-image://c/x.webp"};
    std::vector<ToolResultBlock> mixed{TextBlock{"one"}, ImageBlock{webp}, TextBlock{"two"}};
    // The empty user text is kept. The assistant message holding only empty text and a thinking
    // block produces no entry at all, and neither does the empty final user message. A function
    // response takes its name from the latest tool use with the same id: first "read", then "ls"
    // once the id is reused. An unmatched id uses the id itself as the name. In a mixed result,
    // the text parts are joined with a newline and the image is dropped, while the image beside
    // the result becomes inlineData. thinking_budget adds nothing to generationConfig.
    StreamOptions options{
        .model = "gemini",
        .messages = {UserMessage{""},
                     AssistantMessage{
                         {TextBlock{""}, ThinkingBlock{"t"}}, std::nullopt, std::nullopt},
                     AssistantMessage{{TextBlock{"Let me"}, ToolUseBlock{"gemini_call_1", "read",
                                                                         Json{{"b", 1}, {"a", 2}}}},
                                      std::nullopt,
                                      std::nullopt},
                     UserMessage{std::vector<UserContentBlock>{
                         ToolResultUserBlock{"gemini_call_1", ToolResultContent{mixed}, true},
                         ImageBlock{webp}}},
                     AssistantMessage{{ToolUseBlock{"gemini_call_1", "ls", nullptr}},
                                      std::nullopt,
                                      std::nullopt},
                     UserMessage{std::vector<UserContentBlock>{
                         ToolResultUserBlock{"gemini_call_1", ToolResultContent{"x"}, false},
                         ToolResultUserBlock{"orphan", ToolResultContent{"y"}, false}}},
                     UserMessage{std::vector<UserContentBlock>{}}},
        .thinking_budget = 5000};
    EXPECT_EQ(
        platform::write_json(google::build_request_body(options)),
        R"({"contents":[{"parts":[{"text":""}],"role":"user"},)"
        R"({"parts":[{"text":"Let me"},{"functionCall":{"args":{"a":2,"b":1},"name":"read"}}],"role":"model"},)"
        R"({"parts":[{"functionResponse":{"name":"read","response":{"content":"one\ntwo"}}},)"
        R"({"inlineData":{"data":"AA==","mimeType":"image/webp"}}],"role":"user"},)"
        R"({"parts":[{"functionCall":{"args":null,"name":"ls"}}],"role":"model"},)"
        R"({"parts":[{"functionResponse":{"name":"ls","response":{"content":"x"}}},)"
        R"({"functionResponse":{"name":"orphan","response":{"content":"y"}}}],"role":"user"}],)"
        R"("generationConfig":{"maxOutputTokens":8192}})");
}

// 0.7f widened to double prints as 0.699999988079071. An empty system prompt is still sent as
// systemInstruction, and tool schemas pass through unchanged, $schema included.
TEST(GoogleRequest, SystemToolsTemperatureAndUrl) {
    StreamOptions options{.model = "m",
                          .system_prompt = "",
                          .tools = std::vector<ToolSchema>{{"a", "A", Json{{"$schema", "x"}}},
                                                           {"b", "B", Json::object()}},
                          .temperature = 0.7f};
    EXPECT_EQ(
        platform::write_json(google::build_request_body(options)),
        R"({"contents":[],"generationConfig":{"maxOutputTokens":8192,"temperature":0.699999988079071},)"
        R"("systemInstruction":{"parts":[{"text":""}]},"tools":[{"functionDeclarations":[)"
        R"({"description":"A","name":"a","parameters":{"$schema":"x"}},{"description":"B","name":"b","parameters":{}}]}]})");
    // Trailing slashes on the base are collapsed. The model and key are percent-encoded, so the
    // slash in the model becomes %2F and stays one path segment, and the key's characters cannot
    // end the query parameter early.
    ProviderConfig config{.api_key = "k&y=1 /", .base_url = "http://h//"};
    EXPECT_EQ(google::request_url(config, "gemini-2.0/pro"),
              "http://h/v1beta/models/"
              "gemini-2.0%2Fpro:streamGenerateContent?alt=sse&key=k%26y%3D1%20%2F");
}

// Parses each chunk, expects read_chunk to succeed, and feeds the chunks one by one into the
// shared state, collecting every emitted event.
std::vector<StreamEvent> process(const std::vector<const char*>& chunks,
                                 google::StreamState& state) {
    std::vector<StreamEvent> out;
    for (const char* text : chunks) {
        auto chunk = google::read_chunk(Json::parse(text));
        EXPECT_TRUE(chunk) << text;
        if (chunk) google::process_chunk(state, *chunk, out);
    }
    return out;
}

// Only the first candidate counts, so "b" never appears. The later finishReason MAX_TOKENS
// replaces STOP. The second chunk's usageMetadata replaces the first one as a whole, leaving input
// 40 and output 0 rather than 7.
TEST(GoogleChunks, FinishReasonsUsageAndExtraCandidates) {
    google::StreamState state;
    process(
        {R"({"candidates":[{"content":{"parts":[{"text":"a","thought":true}]},"finishReason":"STOP"},{"content":{"parts":[{"text":"b"}]}}],"usageMetadata":{"candidatesTokenCount":7}})",
         R"({"candidates":[],"usageMetadata":{"promptTokenCount":40}})",
         R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"},
        state);
    EXPECT_EQ(state.into_message(),
              (AssistantMessage{{TextBlock{"a"}},
                                StopReason::MaxTokens,
                                TokenUsage{40, 0, std::nullopt, std::nullopt}}));
    // The finish reason must match exactly: lowercase max_tokens is not recognised, and the stop
    // reason stays EndTurn.
    google::StreamState lower;
    process({R"({"candidates":[{"finishReason":"max_tokens"}]})"}, lower);
    EXPECT_EQ(lower.into_message().stop_reason, StopReason::EndTurn);
    // A state that never saw a chunk yields no content, no stop reason and zeroed usage.
    EXPECT_EQ(google::StreamState{}.into_message(),
              (AssistantMessage{{}, std::nullopt, TokenUsage{}}));
    // A chunk that fails to read returns an error text naming the missing field or the bad value,
    // as with a functionCall without a name or a negative token count.
    EXPECT_EQ(
        google::read_chunk(
            Json::parse(R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{}}}]}}]})"))
            .error(),
        "missing field `name`");
    EXPECT_EQ(
        google::read_chunk(Json::parse(R"({"usageMetadata":{"promptTokenCount":-1}})")).error(),
        "invalid value: integer `-1`, expected u32");
}

// The recorded body is sent whole and then in 3-byte pieces, which split the multi-byte emoji and
// the JSON, and both runs must give the same result. Each function call gets a gemini_call_N id
// and emits ToolCallStart, ToolUseStart, then its whole arguments as one delta. Null arguments
// stay null. pop_back drops the final done event after done_message has read it.
TEST_F(GoogleTest, StreamsARecordedReplyWithFunctionCallsSplitAnywhere) {
    std::string body = testing::load_recording("gemini_function_calls.sse");
    for (std::size_t size : {body.size(), std::size_t{3}}) {
        server.on("POST", "/v1beta/models/m:streamGenerateContent",
                  FakeResponse::event_stream(testing::split_body(body, size)));
        auto events = collect(*provider(ProviderKind::Google), options());
        AssistantMessage message = done_message(events);
        events.pop_back();
        EXPECT_EQ(events, (std::vector<StreamEvent>{
                              TextDelta{"Let me "}, TextDelta{"look \xF0\x9F\x98\x80"},
                              ToolCallStart{"gemini_call_1"}, ToolUseStart{"gemini_call_1", "read"},
                              ToolInputDelta{"gemini_call_1", R"({"limit":5,"path":"a.md"})"},
                              ToolCallStart{"gemini_call_2"}, ToolUseStart{"gemini_call_2", "ls"},
                              ToolInputDelta{"gemini_call_2", "null"}, TextDelta{"Done."}}));
        EXPECT_EQ(message,
                  (AssistantMessage{
                      {TextBlock{"Let me look \xF0\x9F\x98\x80"},
                       ToolUseBlock{"gemini_call_1", "read", Json{{"limit", 5}, {"path", "a.md"}}},
                       ToolUseBlock{"gemini_call_2", "ls", nullptr}, TextBlock{"Done."}},
                      StopReason::EndTurn,
                      TokenUsage{12, 3, std::nullopt, std::nullopt}}));
    }
    // Only the first request is checked. The key travels in the query string, not in a header.
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1beta/models/m:streamGenerateContent?alt=sse&key=test-key");
    EXPECT_FALSE(sent.header("x-api-key").has_value());
}

// An error object in a 200 stream ends complete() with a stream error carrying its message. An
// HTTP 500 yields exactly one error event.
TEST_F(GoogleTest, ErrorObjectInStreamAndServerErrorsAreErrors) {
    server.on("POST", "/v1beta/models/m:streamGenerateContent",
              FakeResponse::event_stream({"data: {\"error\":{\"code\":503,\"message\":\"The model "
                                          "is overloaded.\",\"status\":\"UNAVAILABLE\"}}\n\n"}));
    EXPECT_EQ(provider(ProviderKind::Google)->complete(options()).error(),
              LlmError::stream_error("The model is overloaded."));

    FakeResponse failing;
    failing.status = 500;
    failing.body = "internal";
    server.on("POST", "/v1beta/models/m:streamGenerateContent", failing);
    auto events = collect(*provider(ProviderKind::Google), options());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(last_error(events)->display(), "HTTP request failed: HTTP 500: internal");
}

// The base URL cannot be reached because its host contains a space. The resulting RequestFailed
// text must contain "secret key" neither raw nor percent-encoded. The host shares that text, so
// the check covers every echo of the URL.
TEST_F(GoogleTest, TheKeyNeverAppearsInAnErrorText) {
    std::string key = "secret key/1";
    auto unreachable = create_provider(ProviderConfig{
        .api_key = key, .base_url = "http://secret key", .kind = ProviderKind::Google});
    auto error = unreachable->complete(options()).error();
    EXPECT_EQ(error.kind(), LlmError::Kind::RequestFailed);
    EXPECT_EQ(error.message().find("secret key"), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find("secret%20key"), std::string::npos) << error.message();
}

}  // namespace
}  // namespace ai
