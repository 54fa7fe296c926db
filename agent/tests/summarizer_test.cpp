#include "agent/summarizer.h"

#include <gtest/gtest.h>

#include "agent/tests/fake_provider.h"

namespace agent {
namespace {

using testing::FakeProvider;

TEST(Summarizer, AsksTheRunsModelForOneSummary) {
    auto provider = std::make_shared<FakeProvider>(std::vector<testing::ScriptedReply>{
        testing::message_reply({{ai::ThinkingBlock{"t"}, ai::TextBlock{"A"}, ai::TextBlock{"B"}},
                                ai::StopReason::EndTurn,
                                std::nullopt})});
    auto summarize = make_summarizer([provider] { return provider; }, "model-x");
    EXPECT_EQ(summarize("the prompt"), "AB");
    auto request = provider->requests().at(0);
    EXPECT_EQ(request.model, "model-x");
    EXPECT_EQ(request.system_prompt, "You are a summarization assistant.");
    EXPECT_EQ(request.max_tokens, 4096u);
    EXPECT_FALSE(request.tools.has_value());
    EXPECT_EQ(request.messages,
              (std::vector<ai::Message>{ai::UserMessage{std::string("the prompt")}}));
}

TEST(Summarizer, FailsOnAnEmptyReplyOrAProviderError) {
    auto provider = std::make_shared<FakeProvider>(std::vector<testing::ScriptedReply>{
        testing::message_reply({{ai::ThinkingBlock{"only thinking"}}, std::nullopt, std::nullopt}),
        testing::error_reply(ai::LlmError::request_failed("HTTP 500: down"))});
    auto summarize = make_summarizer([provider] { return provider; }, "m");
    EXPECT_EQ(summarize("p"), std::unexpected(std::string("summarizer returned empty result")));
    EXPECT_EQ(summarize("p"), std::unexpected(std::string("HTTP request failed: HTTP 500: down")));
}

}  // namespace
}  // namespace agent
