/*
 * Tests make_summarizer, which takes a provider factory, a model name and request options and
 * returns a function from prompt to summary or error string. Each test scripts a FakeProvider's
 * replies, then checks the request that was sent and the value or error the summarizer returned.
 */
#include "agent/summarizer.h"

#include <gtest/gtest.h>

#include <future>

#include "agent/tests/fake_provider.h"

namespace agent {
namespace {

using testing::FakeProvider;

TEST(Summarizer, AsksTheRunsModelForOneSummary) {
    // Thinking blocks are dropped and text blocks are concatenated, so this reply gives "AB".
    auto provider = std::make_shared<FakeProvider>(std::vector<testing::ScriptedReply>{
        testing::message_reply({{ai::ThinkingBlock{"t"}, ai::TextBlock{"A"}, ai::TextBlock{"B"}},
                                ai::StopReason::EndTurn,
                                std::nullopt})});
    auto summarize = make_summarizer([provider] { return provider; }, "model-x", {});
    EXPECT_EQ(summarize("the prompt"), "AB");
    // The request uses a fixed system prompt and a 4096 token cap, sends no tools, and has the
    // prompt as its only user message.
    auto request = provider->requests().at(0);
    EXPECT_EQ(request.model, "model-x");
    EXPECT_EQ(request.system_prompt, "You are a summarization assistant.");
    EXPECT_EQ(request.max_tokens, 4096u);
    EXPECT_FALSE(request.tools.has_value());
    EXPECT_EQ(request.messages,
              (std::vector<ai::Message>{ai::UserMessage{std::string("the prompt")}}));
}

// Scripted replies are used in order. The first call gets only thinking, which counts as an empty
// result. The second gets the provider error, with its message prefixed.
TEST(Summarizer, FailsOnAnEmptyReplyOrAProviderError) {
    auto provider = std::make_shared<FakeProvider>(std::vector<testing::ScriptedReply>{
        testing::message_reply({{ai::ThinkingBlock{"only thinking"}}, std::nullopt, std::nullopt}),
        testing::error_reply(ai::LlmError::request_failed("HTTP 500: down"))});
    auto summarize = make_summarizer([provider] { return provider; }, "m", {});
    EXPECT_EQ(summarize("p"), std::unexpected(std::string("summarizer returned empty result")));
    EXPECT_EQ(summarize("p"), std::unexpected(std::string("HTTP request failed: HTTP 500: down")));
}

TEST(Summarizer, AStreamWithoutProgressEndsByItsLimit) {
    struct Case {
        testing::ScriptedReply reply;  // then silence until the request's token fires
        std::string error;
    };
    // The 50 in the options is a stall limit in milliseconds. A stream that sends nothing reports
    // no progress within it, and one that sent a delta first reports a stall of 0.05 s.
    const Case cases[] = {
        {{{}, true}, "Stream error: LLM stream made no semantic progress within 50ms"},
        {{{ai::TextDelta{"part"}}, true},
         "Stream error: LLM stream stalled: no semantic progress for 0.05 s"},
    };
    for (const Case& c : cases) {
        auto provider = std::make_shared<FakeProvider>(std::vector{c.reply});
        auto summarize = make_summarizer([provider] { return provider; }, "m",
                                         {platform::CancellationToken(), 50});
        EXPECT_EQ(summarize("p"), std::unexpected(c.error));
    }
}

// With no limit set, only the token can end the stall. The promise makes the cancel happen after
// the stream has started, so the abort comes from the running stream.
TEST(Summarizer, TheRequestsTokenEndsAStalledStream) {
    auto provider = std::make_shared<FakeProvider>();
    std::promise<void> started;
    provider->set_fallback([&started] {
        started.set_value();
        return testing::ScriptedReply{{ai::TextDelta{"part"}}, true};
    });
    platform::CancellationToken cancel;
    auto summarize = make_summarizer([provider] { return provider; }, "m", {cancel, std::nullopt});
    // Runs on its own thread because summarize blocks until the stream ends.
    auto summary = std::async(std::launch::async, summarize, std::string("p"));
    started.get_future().wait();
    cancel.cancel();
    EXPECT_EQ(summary.get(), std::unexpected(std::string("Stream error: Request aborted")));
}

}  // namespace
}  // namespace agent
