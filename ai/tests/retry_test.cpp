/*
 * Tests the retry module in two parts. The first part covers which errors are retryable, the delay
 * built from attempt number, server hint and clock-derived jitter, the no-progress limit chosen by
 * request size, and the text of a lifecycle log line. The second part covers run_model_call,
 * driving a ScriptedProvider with one script per attempt. Its progress callback and lifecycle sink
 * record into a CallResult. fast_policy shrinks delays to a few milliseconds and the no-progress
 * limit to 50 ms, so retries and stalls end quickly. A stalled attempt blocks on its cancellation
 * token, which run_model_call must fire for that attempt to return.
 */
#include "ai/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ai/tests/scripted_provider.h"

namespace ai::retry {
namespace {

using testing::ScriptedProvider;

using namespace std::chrono_literals;

// Displays as "HTTP request failed: " followed by the text.
LlmError failed(std::string text) { return LlmError::request_failed(std::move(text)); }

TEST(RetryClassification, DecidesByStatusThenRefusalsThenTransientPhrases) {
    struct Case {
        LlmError error;
        bool retryable;
    };
    // The cases pin the order of decisions. A readable status decides alone, so 500 with
    // "unauthorized" retries and 400 with "timeout" does not. "+50" is no status. Phrase matching
    // ignores case. A refusal word outweighs "timeout", an abort outweighs "timed out", and a
    // no-progress error always retries.
    const Case cases[] = {
        {failed("HTTP 503: "), true},
        {failed("HTTP 500: unauthorized"), true},
        {LlmError(LlmError::Kind::RateLimited, "HTTP 429: slow"), true},
        {failed("HTTP 408: "), true},
        {failed("HTTP 409: "), true},
        {failed("HTTP 400: timeout"), false},
        {LlmError(LlmError::Kind::Unauthorized, "HTTP 401: "), false},
        {failed("HTTP 404: "), false},
        {failed("HTTP 413: "), false},
        {failed("HTTP +50 connection reset"), false},
        {failed("connection reset: Recv failure"), true},
        {failed("Connection Reset by peer"), true},
        {failed("timeout and unauthorized"), false},
        {LlmError::stream_error("Request aborted"), false},
        {LlmError::stream_error("The operation was aborted; timed out"), false},
        {no_progress_error(90000), true},
        {failed("something odd"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_retryable_llm_error(c.error), c.retryable) << c.error.display();
}

TEST(RetryDelay, ServerDelayExponentialCapAndJitter) {
    RetryPolicy policy;
    auto at_nanos = [](long nanos) {
        return std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanos));
    };
    auto plain = failed("HTTP 503: ");
    // The numbers fit a 500 ms base that doubles per attempt and is capped at 8000 ms. Jitter of
    // up to a quarter comes from the nanoseconds within the current millisecond. At 999999 ns the
    // jitter is 500 * 0.25 * 0.999999, which floors to 624. Attempt 3 at 500000 ns gives 2000 +
    // 250 = 2250.
    EXPECT_EQ(compute_retry_delay_ms(1, plain, policy, at_nanos(0)), 500u);
    EXPECT_EQ(compute_retry_delay_ms(1, plain, policy, at_nanos(999999)), 624u);
    EXPECT_EQ(compute_retry_delay_ms(2, plain, policy, at_nanos(2000000)), 1000u);
    EXPECT_EQ(compute_retry_delay_ms(3, plain, policy, at_nanos(500000)), 2250u);
    EXPECT_EQ(compute_retry_delay_ms(5, plain, policy, at_nanos(0)), 8000u);
    // Attempt 0 is treated like attempt 1, and a huge attempt number stays at the cap.
    EXPECT_EQ(compute_retry_delay_ms(0, plain, policy, at_nanos(0)), 500u);
    EXPECT_EQ(compute_retry_delay_ms(200, plain, policy, at_nanos(0)), 8000u);
    auto limited = LlmError(LlmError::Kind::RateLimited, "HTTP 429 retry-after-ms=2000: slow");
    // A retry-after-ms hint is used as given, with no jitter; one of 120000 is ignored and the
    // exponential delay applies.
    EXPECT_EQ(compute_retry_delay_ms(3, limited, policy, at_nanos(999999)), 2000u);
    auto too_long = LlmError(LlmError::Kind::RateLimited, "HTTP 429 retry-after-ms=120000: slow");
    EXPECT_EQ(compute_retry_delay_ms(1, too_long, policy, at_nanos(0)), 500u);
}

TEST(RetryPolicyTest, NoProgressLimitFollowsTheRequestSize) {
    // {"messages":[],"system":"…","tools":[]} is 38 bytes besides the prompt.
    auto timeout_for = [](std::size_t total) {
        // The prompt is sized so the serialized request is `total` bytes, so `total` must be at
        // least 38. The limit steps up between 200003 and 200004 bytes and reaches 300000 ms by
        // 400004 bytes.
        return resolve_no_progress_timeout_ms(std::string(total - 38, 'x'), {}, {});
    };
    EXPECT_EQ(timeout_for(200003), 90000u);
    EXPECT_EQ(timeout_for(200004), 180000u);
    EXPECT_EQ(timeout_for(400004), 300000u);
    // Without a request the default limit of 90000 ms applies.
    EXPECT_EQ(resolve_retry_policy(std::nullopt, {}, {}).no_progress_timeout_ms, 90000u);
}

TEST(RetryLine, ExactTextAndReasons) {
    // Fields in order: mode, attempt, max_attempts, backoff_ms, reason, semantic_started,
    // last_progress_ms, outcome.
    RetryLifecycle line{"anthropic", 1, 4, 512, "retryable-error", false, 37, "retrying"};
    EXPECT_EQ(format_retry_lifecycle(line),
              "[kestrune-ai:llm-retry] mode=anthropic attempt=1 max_attempts=4 backoff_ms=512 "
              "reason=retryable-error semantic_started=false last_progress_ms=37 outcome=retrying");
    line.outcome = "success";
    // A successful outcome produces no log line at all.
    EXPECT_EQ(format_retry_lifecycle(line), std::nullopt);
    EXPECT_EQ(get_retry_reason(no_progress_error(5)), "no-progress-timeout");
    EXPECT_EQ(no_progress_error(5).display(),
              "Stream error: LLM stream made no semantic progress within 5ms");
    // The reason label differs from the retry decision: a 401 is not retried, yet its label is
    // "retryable-error".
    EXPECT_EQ(get_retry_reason(failed("HTTP 401: ")), "retryable-error");
}

struct CallResult {
    // Holds the reply or the display text of the final error.
    std::expected<AssistantMessage, std::string> result;
    std::vector<RetryLifecycle> lines;
    std::vector<StreamEvent> progress;
};

CallResult run(const ScriptedProvider& provider, RetryPolicy policy,
               platform::CancellationToken cancel = {}) {
    CallResult out;
    ModelCall call{provider,
                   [] { return StreamOptions{.model = "m"}; },
                   [&](const StreamEvent& event) { out.progress.push_back(event); },
                   cancel,
                   policy,
                   [&](const RetryLifecycle& line) { out.lines.push_back(line); }};
    // Options are built by the factory for each attempt, and every event passed on as progress is
    // recorded.
    out.result = run_model_call(call);
    return out;
}

RetryPolicy fast_policy() {
    RetryPolicy policy;
    policy.base_delay_ms = 1;
    policy.max_delay_ms = 4;
    policy.no_progress_timeout_ms = 50;
    return policy;
}

AssistantMessage reply(std::string text) {
    return AssistantMessage{{TextBlock{std::move(text)}}, StopReason::EndTurn, std::nullopt};
}

TEST(ModelCallLoop, RetriesA503AndSucceeds) {
    ScriptedProvider provider(
        {{Error{failed("HTTP 503: busy")}}, {TextDelta{"hi"}, Done{reply("hi")}}});
    auto out = run(provider, RetryPolicy{});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(*out.result, reply("hi"));
    ASSERT_EQ(out.lines.size(), 1u);
    const auto& line = out.lines[0];
    // The mode comes from ScriptedProvider's provider_type(), which is OpenRouter.
    EXPECT_EQ(line.mode, "openrouter");
    EXPECT_EQ(line.attempt, 1u);
    EXPECT_EQ(line.max_attempts, 4u);
    // The bounds are the attempt-1 range from the delay test: 500 ms plus up to 124 ms of jitter.
    EXPECT_GE(line.backoff_ms, 500u);
    EXPECT_LE(line.backoff_ms, 624u);
    EXPECT_EQ(line.reason, "retryable-error");
    EXPECT_FALSE(line.semantic_started);
    EXPECT_EQ(line.outcome, "retrying");
    // Only the delta is passed on as progress; the Done is not.
    EXPECT_EQ(out.progress, (std::vector<StreamEvent>{TextDelta{"hi"}}));
}

TEST(ModelCallLoop, GivesUpAfterFourAttemptsWithTheLastError) {
    std::vector<std::vector<StreamEvent>> attempts;
    for (int i = 1; i <= 4; ++i)
        attempts.push_back({Error{failed("HTTP 503: try " + std::to_string(i))}});
    ScriptedProvider provider(attempts);
    auto out = run(provider, fast_policy());
    EXPECT_EQ(out.result.error(), "HTTP request failed: HTTP 503: try 4");
    ASSERT_EQ(out.lines.size(), 4u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.lines[i].attempt, i + 1);
        EXPECT_EQ(out.lines[i].outcome, "retrying");
    }
    // The last attempt has no backoff because no retry follows, and the returned text is that
    // attempt's error.
    EXPECT_EQ(out.lines[3].attempt, 4u);
    EXPECT_EQ(out.lines[3].backoff_ms, 0u);
    EXPECT_EQ(out.lines[3].outcome, "failed");
}

TEST(ModelCallLoop, RefusedErrorsAndErrorsAfterProgressAreNotRetried) {
    ScriptedProvider unauthorized(
        {{Error{LlmError(LlmError::Kind::Unauthorized, "HTTP 401: no")}}});
    auto out = run(unauthorized, fast_policy());
    EXPECT_EQ(out.result.error(), "Unauthorized: HTTP 401: no");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].attempt, 1u);
    EXPECT_EQ(out.lines[0].outcome, "failed");

    // The error arrives after two deltas, so semantic progress has started and the call fails
    // without a retry, as started() == 1 confirms.
    ScriptedProvider reset({{TextDelta{"a"}, TextDelta{"b"}, Error{failed("connection reset")}}});
    auto after = run(reset, fast_policy());
    EXPECT_EQ(after.result.error(), "HTTP request failed: connection reset");
    ASSERT_EQ(after.lines.size(), 1u);
    EXPECT_TRUE(after.lines[0].semantic_started);
    EXPECT_EQ(after.lines[0].outcome, "failed");
    EXPECT_EQ(reset.started(), 1);
}

TEST(ModelCallLoop, AStalledAttemptIsAbandonedAfterTheNoProgressLimit) {
    // The empty first script stalls until the 50 ms no-progress limit fires the token. The retry
    // then gets the second script.
    ScriptedProvider provider({{}, {Done{reply("late")}}});
    auto out = run(provider, fast_policy());
    ASSERT_TRUE(out.result) << out.result.error();
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].reason, "no-progress-timeout");
    EXPECT_GE(out.lines[0].last_progress_ms, 50u);
}

TEST(ModelCallLoop, AStreamThatStallsAfterItsFirstItemEndsWithoutRetry) {
    // The `true` flag makes the first attempt stall after its delta. Because progress has started,
    // the timeout ends the call with the stalled error rather than retrying.
    ScriptedProvider provider({{TextDelta{"a"}}, {Done{reply("never")}}}, true);
    auto out = run(provider, fast_policy());
    // The 50 ms limit is shown in seconds as "0.05 s".
    EXPECT_EQ(out.result.error(),
              "Stream error: LLM stream stalled: no semantic progress for 0.05 s");
    EXPECT_EQ(out.progress, (std::vector<StreamEvent>{TextDelta{"a"}}));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].reason, "no-progress-timeout");
    EXPECT_TRUE(out.lines[0].semantic_started);
    EXPECT_EQ(out.lines[0].outcome, "failed");
    EXPECT_EQ(provider.started(), 1);
    EXPECT_EQ(stalled_error(90000).display(),
              "Stream error: LLM stream stalled: no semantic progress for 90 s");
}

TEST(ModelCallLoop, EndWithoutMessageIsRetriedAsNoResponse) {
    // A stream that ends after a delta without any Done ends the call with the no-response text.
    ScriptedProvider provider({{TextDelta{"x"}}});
    auto out = run(provider, fast_policy());
    EXPECT_EQ(out.result.error(), "Stream error: No response received from LLM");
}

TEST(ModelCallLoop, CancellingDuringBackoffEndsWithRequestAborted) {
    ScriptedProvider provider({{Error{failed("HTTP 503: ")}}, {Done{reply("never")}}});
    RetryPolicy slow = fast_policy();
    // A minute-long backoff, so only cancellation can end the call within the 5 s bound checked
    // below.
    slow.base_delay_ms = 60000;
    slow.max_delay_ms = 60000;
    platform::CancellationToken cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto out = run(provider, slow, cancel);
    canceller.join();
    EXPECT_EQ(out.result.error(), "Request aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The cancel lands during the backoff, before a second stream is started.
    EXPECT_EQ(provider.started(), 1);
}

TEST(ModelCallLoop, AThrowingCallbackEndsTheCallWithItsTextNotTheProcess) {
    ScriptedProvider provider({{TextDelta{"a"}, Done{reply("a")}}});
    ModelCall call{provider,
                   [] { return StreamOptions{.model = "m"}; },
                   [](const StreamEvent&) { throw std::runtime_error("host went away"); },
                   {},
                   fast_policy(),
                   [](const RetryLifecycle&) {}};
    // The exception from the progress callback is caught, and its what() text becomes the error
    // without any retry.
    const auto result = run_model_call(call);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "host went away");
    EXPECT_EQ(provider.started(), 1);
}

TEST(ModelCallLoop, ProgressAndTheNoProgressLimitNeverBothCount) {
    // A limit of 0 ms races the watchdog against the first item of every attempt.
    // Whichever wins, an attempt whose progress was passed on is never timed out and
    // retried, so progress is passed on once at most.
    RetryPolicy racing = fast_policy();
    racing.no_progress_timeout_ms = 0;
    racing.base_delay_ms = 0;
    racing.max_delay_ms = 0;
    // The race is repeated 200 times so that both orders are likely to occur. Zero delays keep the
    // retries immediate.
    for (int call = 0; call < 200; ++call) {
        ScriptedProvider provider({{TextDelta{"a"}, Done{reply("a")}},
                                   {TextDelta{"a"}, Done{reply("a")}},
                                   {TextDelta{"a"}, Done{reply("a")}},
                                   {TextDelta{"a"}, Done{reply("a")}}});
        auto out = run(provider, racing);
        ASSERT_LE(out.progress.size(), 1u) << "call " << call;
        if (out.result) {
            EXPECT_EQ(out.progress.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace ai::retry
