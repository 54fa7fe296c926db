#include "ai/provider.h"

#include <gtest/gtest.h>

#include "ai/tests/provider_fixture.h"
#include "ai/tests/scripted_provider.h"
#include "platform/json_writer.h"

namespace ai {
namespace {

using testing::ScriptedProvider;

AssistantMessage reply(std::string text) {
    return AssistantMessage{{TextBlock{std::move(text)}}, std::nullopt, std::nullopt};
}

TEST(ProviderComplete, KeepsTheLastDoneAndStopsAtTheFirstError) {
    ScriptedProvider provider({
        {TextDelta{"a"}, TextDelta{"b"}, TextDelta{"c"}, Done{reply("abc")}},
        {Done{reply("first")}, Done{reply("second")}},
        {Done{reply("kept")}, Error{LlmError::stream_error("broken")}, Done{reply("never")}},
        {TextDelta{"only progress"}},
    });
    StreamOptions options{.model = "m"};
    EXPECT_EQ(provider.complete(options).value(), reply("abc"));
    EXPECT_EQ(provider.complete(options).value(), reply("second"));
    EXPECT_EQ(provider.complete(options).error(), LlmError::stream_error("broken"));
    EXPECT_EQ(provider.complete(options).error().display(), "Stream error: No message received");
}

TEST(ProviderComplete, MessageCompleteFormOfAReply) {
    EXPECT_EQ(platform::write_json(to_json(reply("x"))),
              R"({"content":[{"text":"x","type":"text"}],"stop_reason":null})");
}

class ProviderErrorTexts : public testing::ProviderTest {};

TEST_F(ProviderErrorTexts, AnEchoedKeyIsRedactedInEveryDialect) {
    const std::string key = "sk-live-7f3a9";
    struct Case {
        ProviderKind kind;
        std::string path;
        std::string error_payload;  // an error inside the stream, echoing the key
    };
    const Case cases[] = {
        {ProviderKind::Anthropic, "/v1/messages",
         R"({"type":"error","error":{"type":"x","message":"bad )" + key + R"("}})"},
        {ProviderKind::OpenAI, "/v1/chat/completions",
         R"({"error":{"message":"bad )" + key + R"("}})"},
        {ProviderKind::Google, "/v1beta/models/m:streamGenerateContent",
         R"({"error":{"code":400,"message":"bad )" + key + R"("}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(provider_kind_text(c.kind)));
        testkit::FakeResponse refused;
        refused.status = 401;
        refused.body = "invalid api key " + key;
        server.on("POST", c.path, refused);
        EXPECT_EQ(provider(c.kind, key)->complete(options()).error().display(),
                  "Unauthorized: HTTP 401: invalid api key [redacted]");
        server.on("POST", c.path,
                  testkit::FakeResponse::event_stream({"data: " + c.error_payload + "\n\n"}));
        EXPECT_EQ(provider(c.kind, key)->complete(options()).error().display(),
                  "Stream error: bad [redacted]");
    }
}

}  // namespace
}  // namespace ai
