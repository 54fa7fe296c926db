/*
 * Tests the OpenAI-style chat-completions provider shared by several ProviderKinds. It covers
 * building the request body (especially pairing each tool call with exactly one tool message), URL
 * and header rules per kind, and StreamState turning chunks into events and a final message. It
 * then streams recorded and hand-written replies through the fake server. read_chunk must succeed
 * before StreamState::process_chunk sees a chunk, and into_message is called once the stream ends.
 */
#include "ai/providers/openai.h"

#include "ai/tests/provider_fixture.h"
#include "platform/json_writer.h"

namespace ai {
namespace {

using testkit::FakeResponse;

class OpenAITest : public testing::ProviderTest {};

// Builds an assistant turn that stopped for tool use, with no usage.
AssistantMessage calls(std::vector<ContentBlock> blocks) {
    return AssistantMessage{std::move(blocks), StopReason::ToolUse, std::nullopt};
}

UserMessage results(std::vector<UserContentBlock> blocks) { return UserMessage{std::move(blocks)}; }

// Builds a tool result with plain text content that is not flagged as an error.
ToolResultUserBlock result(std::string id, std::string text) {
    return ToolResultUserBlock{std::move(id), ToolResultContent{std::move(text)}, false};
}

TEST(OpenAIRequest, PairsToolCallsWithResultsAndSynthesisesMissingOnes) {
    ImageSource png{"base64", ImageMediaType::Png, "AA==", "kestrune-image://c/x.png"};
    // The assistant text blocks join into "ab", and the thinking block goes to "reasoning".
    // Arguments become JSON strings with sorted keys. After each assistant turn, every call gets
    // one tool message. c2's real result comes first, in the order the results were given, then
    // the text in missing stands in for c1. The stray zz result is dropped. The leftover text and
    // image follow as a user message with content parts, the image as a data URL. c3's result
    // comes only after "next", so c3 gets the missing text and the late result is dropped. The
    // trailing c4 gets the same.
    StreamOptions options{.model = "gpt",
                          .messages = {UserMessage{"go"},
                                       calls({TextBlock{"a"}, TextBlock{"b"}, ThinkingBlock{"t"},
                                              ToolUseBlock{"c1", "read", Json{{"z", 1}, {"a", 2}}},
                                              ToolUseBlock{"c2", "ls", Json::object()}}),
                                       results({TextBlock{"see"}, result("c2", "listing"),
                                                ImageBlock{png}, result("zz", "stray")}),
                                       calls({ToolUseBlock{"c3", "read", Json::object()}}),
                                       UserMessage{"next"}, results({result("c3", "too late")}),
                                       calls({ToolUseBlock{"c4", "grep", Json::object()}})},
                          .system_prompt = ""};
    Json body = openai::build_request_body(ProviderKind::OpenAI, options);
    const char* missing = "Tool execution did not complete before the conversation ended.";
    Json expected = Json::array({
        Json{{"content", ""}, {"role", "system"}},
        Json{{"content", "go"}, {"role", "user"}},
        Json{{"content", "ab"},
             {"reasoning", "t"},
             {"role", "assistant"},
             {"tool_calls",
              Json::array(
                  {Json{{"function", Json{{"arguments", R"({"a":2,"z":1})"}, {"name", "read"}}},
                        {"id", "c1"},
                        {"type", "function"}},
                   Json{{"function", Json{{"arguments", "{}"}, {"name", "ls"}}},
                        {"id", "c2"},
                        {"type", "function"}}})}},
        Json{{"content", "listing"}, {"role", "tool"}, {"tool_call_id", "c2"}},
        Json{{"content", missing}, {"role", "tool"}, {"tool_call_id", "c1"}},
        Json{{"content",
              Json::array({Json{{"text", "see"}, {"type", "text"}},
                           Json{{"image_url", Json{{"url", "data:image/png;base64,AA=="}}},
                                {"type", "image_url"}}})},
             {"role", "user"}},
        Json{{"content", nullptr},
             {"role", "assistant"},
             {"tool_calls",
              Json::array({Json{{"function", Json{{"arguments", "{}"}, {"name", "read"}}},
                                {"id", "c3"},
                                {"type", "function"}}})}},
        Json{{"content", missing}, {"role", "tool"}, {"tool_call_id", "c3"}},
        Json{{"content", "next"}, {"role", "user"}},
        Json{{"content", nullptr},
             {"role", "assistant"},
             {"tool_calls",
              Json::array({Json{{"function", Json{{"arguments", "{}"}, {"name", "grep"}}},
                                {"id", "c4"},
                                {"type", "function"}}})}},
        Json{{"content", missing}, {"role", "tool"}, {"tool_call_id", "c4"}},
    });
    // When unset, max_tokens defaults to 8192 and usage is always requested. Tools and temperature
    // are left out entirely.
    EXPECT_EQ(body["messages"], expected);
    EXPECT_EQ(platform::write_json(Json{{"max_tokens", body["max_tokens"]},
                                        {"stream_options", body["stream_options"]}}),
              R"({"max_tokens":8192,"stream_options":{"include_usage":true}})");
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("temperature"));

    // Only OpenAICompatible also copies the thinking into reasoning_content. Index 2 is the first
    // assistant message, after the system and user entries.
    Json compatible = openai::build_request_body(ProviderKind::OpenAICompatible, options);
    EXPECT_EQ(compatible["messages"][2]["reasoning_content"], "t");
    EXPECT_FALSE(body["messages"][2].contains("reasoning_content"));
}

// With no system prompt there is no system message. Each tool is wrapped as a function entry, and
// the body keys come out sorted.
TEST(OpenAIRequest, ToolsTemperatureAndNoSystemMessage) {
    StreamOptions options{
        .model = "m",
        .messages = {UserMessage{"x"}},
        .tools = std::vector<ToolSchema>{{"read", "Read", Json{{"type", "object"}}}},
        .max_tokens = 100,
        .temperature = 0.7f};
    Json body = openai::build_request_body(ProviderKind::OpenRouter, options);
    EXPECT_EQ(
        platform::write_json(body),
        R"({"max_tokens":100,"messages":[{"content":"x","role":"user"}],"model":"m","stream":true,)"
        R"("stream_options":{"include_usage":true},"temperature":0.699999988079071,)"
        R"("tools":[{"function":{"description":"Read","name":"read","parameters":{"type":"object"}},"type":"function"}]})");
}

TEST(OpenAIRequest, UrlRuleAndHeaders) {
    struct Case {
        ProviderKind kind;
        std::optional<std::string> base;
        const char* url;
    };
    // Trailing slashes are trimmed and "/v1" is appended unless the base already ends in exactly
    // "/v1". Case matters, so "/V1" and "/v1beta" still get it. OpenAI and OpenRouter have
    // built-in bases, while Tamsoric without a base yields the bare path.
    const Case cases[] = {
        {ProviderKind::OpenAI, std::nullopt, "https://api.openai.com/v1/chat/completions"},
        {ProviderKind::OpenRouter, std::nullopt, "https://openrouter.ai/api/v1/chat/completions"},
        {ProviderKind::Tamsoric, std::nullopt, "/v1/chat/completions"},
        {ProviderKind::OpenAICompatible, "http://h/v1///", "http://h/v1/chat/completions"},
        {ProviderKind::OpenAICompatible, "http://h/", "http://h/v1/chat/completions"},
        {ProviderKind::OpenAICompatible, "http://h/v1beta", "http://h/v1beta/v1/chat/completions"},
        {ProviderKind::OpenAICompatible, "http://h/V1", "http://h/V1/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openai::request_url(ProviderConfig{.base_url = c.base, .kind = c.kind}), c.url);
    }
    // An extra header whose value holds a carriage return is dropped. An extra "authorization"
    // header replaces the Bearer header from the key, whatever its case.
    ProviderConfig config{.api_key = "k",
                          .extra_headers = std::map<std::string, std::string>{
                              {"authorization", "Token x"}, {"X-Bad", "a\rb"}}};
    EXPECT_EQ(openai::build_headers(config).entries(),
              (std::vector<platform::HeaderMap::Entry>{{"Content-Type", "application/json"},
                                                       {"authorization", "Token x"}}));
    // A key with a control character produces no Authorization header at all. A missing key still
    // sends "Bearer " with nothing after it.
    EXPECT_FALSE(openai::build_headers(ProviderConfig{.api_key = "k\x7f"}).get("Authorization"));
    EXPECT_EQ(openai::build_headers(ProviderConfig{}).get("Authorization"), "Bearer ");
}

std::vector<StreamEvent> process(const std::vector<const char*>& chunks,
                                 openai::StreamState& state) {
    std::vector<StreamEvent> out;
    for (const char* text : chunks) {
        auto chunk = openai::read_chunk(Json::parse(text));
        EXPECT_TRUE(chunk) << text;
        if (chunk) state.process_chunk(*chunk, out);
    }
    return out;
}

// Empty content still emits an empty TextDelta. Message snapshots "ab" then "abc" emit only the
// new suffix "c". In one delta, reasoning wins over reasoning_content, and thinking may follow
// text. The reasoning_content snapshot "other" emits no delta, yet the final thinking block holds
// "other". A call at index 2 with no id is named call_2, gets an empty name, and its unparseable
// arguments become an empty object. "length" maps to MaxTokens, and no usage gives zeroed
// TokenUsage.
TEST(OpenAIChunks, ThinkingSnapshotsAndReasoningAfterText) {
    openai::StreamState state;
    auto out = process(
        {R"({"choices":[{"delta":{"content":""}}]})",
         R"({"choices":[{"delta":{},"message":{"reasoning":"ab"}}]})",
         R"({"choices":[{"delta":{},"message":{"reasoning":"abc"}}]})",
         R"({"choices":[{"delta":{"reasoning":"R","reasoning_content":"ignored","content":"x"}}]})",
         R"({"choices":[{"delta":{},"message":{"reasoning_content":"other"}}]})",
         R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"{bad"}}]},"finish_reason":"length"}]})"},
        state);
    EXPECT_EQ(out, (std::vector<StreamEvent>{
                       TextDelta{""}, ThinkingDelta{"ab"}, ThinkingDelta{"c"}, ThinkingDelta{"R"},
                       TextDelta{"x"}, ToolCallStart{"call_2"}, ToolInputDelta{"call_2", "{bad"}}));
    EXPECT_EQ(state.into_message(), (AssistantMessage{{ThinkingBlock{"other"}, TextBlock{"x"},
                                                       ToolUseBlock{"call_2", "", Json::object()}},
                                                      StopReason::MaxTokens,
                                                      TokenUsage{}}));
}

// These chunks fail to read, each with an error naming the missing field or the null found where a
// list or object is needed.
TEST(OpenAIChunks, UnreadableChunks) {
    EXPECT_EQ(
        openai::read_chunk(Json::parse(R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})"))
            .error(),
        "missing field `index`");
    EXPECT_EQ(openai::read_chunk(Json::parse(R"({"choices":null})")).error(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(openai::read_chunk(Json::parse(R"({"choices":[{"delta":null}]})")).error(),
              "invalid type: null, expected struct OpenAIDelta");
}

// The recorded body is sent whole and then in 5-byte pieces. The thinking deltas merge into one
// block even with an empty TextDelta between them. call_b's events start first, yet the final
// message lists call_a before call_b, and each tool use holds its parsed arguments.
TEST_F(OpenAITest, StreamsARecordedReplyWithToolCallsSplitAnywhere) {
    std::string body = testing::load_recording("openai_tool_calls.sse");
    for (std::size_t size : {body.size(), std::size_t{5}}) {
        server.on("POST", "/v1/chat/completions",
                  FakeResponse::event_stream(testing::split_body(body, size)));
        auto events = collect(*provider(ProviderKind::OpenAICompatible), options());
        AssistantMessage message = done_message(events);
        events.pop_back();
        EXPECT_EQ(
            events,
            (std::vector<StreamEvent>{
                ThinkingDelta{"Check "}, TextDelta{""}, ThinkingDelta{"both."},
                TextDelta{"Looking \xF0\x9F\x98\x80"}, ToolCallStart{"call_b"},
                ToolUseStart{"call_b", "ls"}, ToolInputDelta{"call_b", ""}, ToolCallStart{"call_a"},
                ToolUseStart{"call_a", "read"}, ToolInputDelta{"call_a", "{\"pa"},
                ToolInputDelta{"call_a", "th\":\"a.md\"}"}, ToolInputDelta{"call_b", "{}"}}));
        EXPECT_EQ(message, (AssistantMessage{
                               {ThinkingBlock{"Check both."}, TextBlock{"Looking \xF0\x9F\x98\x80"},
                                ToolUseBlock{"call_a", "read", Json{{"path", "a.md"}}},
                                ToolUseBlock{"call_b", "ls", Json::object()}},
                               StopReason::ToolUse,
                               TokenUsage{31, 12, std::nullopt, std::nullopt}}));
    }
    // Only the first request is checked. The key is sent as a Bearer authorization header.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer test-key");
}

// Even after partial content "par", an error object in the stream makes complete() fail with a
// stream error carrying its message, and the later [DONE] does not turn it into a success.
TEST_F(OpenAITest, AnErrorObjectInsideTheStreamIsAStreamError) {
    server.on("POST", "/v1/chat/completions",
              FakeResponse::event_stream(
                  {"data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n",
                   "data: {\"error\":{\"message\":\"upstream overloaded\",\"code\":502}}\n\n",
                   "data: [DONE]\n\n"}));
    auto reply = provider(ProviderKind::OpenRouter)->complete(options());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), LlmError::stream_error("upstream overloaded"));
}

// A repeated "content" in the delta makes that chunk a ParseError event, but the stream goes on.
// The repeated "x" in the next chunk is not a field that is read, so that chunk still yields
// TextDelta "c", and the third event ends the stream.
TEST_F(OpenAITest, ARepeatedRecordKeyMakesThePayloadUnreadable) {
    server.on("POST", "/v1/chat/completions",
              FakeResponse::event_stream(
                  {"data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n\n",
                   "data: {\"x\":1,\"x\":2,\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n\n"}));
    auto events = collect(*provider(ProviderKind::OpenAI), options());
    ASSERT_EQ(events.size(), 3u);
    const LlmError& error = std::get<Error>(events[0]).error;
    EXPECT_EQ(error.kind(), LlmError::Kind::ParseError);
    EXPECT_NE(error.message().find("duplicate field `content`"), std::string::npos)
        << error.message();
    EXPECT_EQ(events[1], StreamEvent{TextDelta{"c"}});
}

// The far-future date gives a large delay that depends on the current time, so only the message's
// prefix and suffix are checked.
TEST_F(OpenAITest, RateLimitCarriesTheServerDelay) {
    FakeResponse limited;
    limited.status = 429;
    limited.headers = {{"retry-after", "Fri, 01 Jan 2100 00:00:00 GMT"}};
    limited.body = "later";
    server.on("POST", "/v1/chat/completions", limited);
    auto error = provider(ProviderKind::OpenAI)->complete(options()).error();
    EXPECT_EQ(error.kind(), LlmError::Kind::RateLimited);
    EXPECT_TRUE(error.message().starts_with("HTTP 429 retry-after-ms=")) << error.message();
    EXPECT_TRUE(error.message().ends_with(": later"));
}

TEST_F(OpenAITest, ProviderTypeIsTheConfiguredKind) {
    // Each OpenAI-style kind is built as an OpenAIProvider yet reports the kind it was configured
    // with. The other kinds report their own kind.
    for (ProviderKind kind : {ProviderKind::OpenAI, ProviderKind::OpenRouter,
                              ProviderKind::OpenAICompatible, ProviderKind::Tamsoric}) {
        EXPECT_EQ(provider(kind)->provider_type(), kind);
        EXPECT_NE(dynamic_cast<OpenAIProvider*>(provider(kind).get()), nullptr);
    }
    EXPECT_EQ(provider(ProviderKind::Anthropic)->provider_type(), ProviderKind::Anthropic);
    EXPECT_EQ(provider(ProviderKind::Google)->provider_type(), ProviderKind::Google);
    // Kind names turn into kinds and back again as text, and "gemini" is not one of the accepted
    // names.
    EXPECT_EQ(parse_provider_kind("openai-compatible"), ProviderKind::OpenAICompatible);
    EXPECT_EQ(provider_kind_text(ProviderKind::Tamsoric), "tamsoric");
    EXPECT_EQ(parse_provider_kind("gemini"), std::nullopt);
}

}  // namespace
}  // namespace ai
