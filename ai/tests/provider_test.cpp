#include "ai/provider.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ai
