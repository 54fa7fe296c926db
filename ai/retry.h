// The retry rules of one model call: which failures are passing, the delay before the
// next attempt, the no-progress limit of an attempt, the diagnostic line written to
// standard error for every retry decision, and the attempt loop that applies them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/error.h"
#include "ai/provider.h"
#include "ai/types.h"
#include "platform/cancellation_token.h"

namespace ai::retry {

struct RetryPolicy {
    std::uint64_t base_delay_ms = 500;
    std::uint64_t max_delay_ms = 8000;
    std::uint64_t no_progress_timeout_ms = 90000;
    std::uint32_t max_retries = 3;
};

// The content of one diagnostic line.
struct RetryLifecycle {
    std::string mode;
    std::uint32_t attempt = 0;
    std::uint32_t max_attempts = 0;
    std::uint64_t backoff_ms = 0;
    std::string reason;
    bool semantic_started = false;
    std::uint64_t last_progress_ms = 0;
    std::string outcome;  // "retrying" or "failed"; "success" writes nothing
};

RetryPolicy resolve_retry_policy(const std::optional<std::string>& system_prompt,
                                 const std::vector<Message>& messages,
                                 const std::vector<ToolSchema>& tools);
// 90000, 180000 or 300000 by the size of the request's JSON text.
std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system_prompt,
                                             const std::vector<Message>& messages,
                                             const std::vector<ToolSchema>& tools);

bool is_retryable_llm_error(const LlmError& error);
// The delay before the next attempt: a server's "retry-after-ms=" of at most 60000,
// else exponential from the policy with up to 25 % jitter taken from `now`.
std::uint64_t compute_retry_delay_ms(
    std::uint32_t attempt, const LlmError& error, const RetryPolicy& policy,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// "no-progress-timeout" or "retryable-error".
std::string_view get_retry_reason(const LlmError& error);
LlmError no_progress_error(std::uint64_t ms);
// The error of a stream that stopped for `ms` after its first progress item:
// "LLM stream stalled: no semantic progress for 90 s". Never retried: text was shown.
LlmError stalled_error(std::uint64_t ms);

// The diagnostic line without its line feed, or nullopt for the outcome "success".
std::optional<std::string> format_retry_lifecycle(const RetryLifecycle& lifecycle);
// Writes the line to standard error in one write, under the shared stderr lock.
void emit_retry_lifecycle(const RetryLifecycle& lifecycle);

// Waits `ms` milliseconds or until `cancel` fires.
void sleep_with_cancel(std::uint64_t ms, const platform::CancellationToken& cancel);

// The attempt loop of one model call. `make_options` gives the options of an attempt
// (the loop sets their token to a fresh child of `cancel`); progress items are passed
// to `on_progress` as they arrive. Succeeds with the reply, or fails with the display
// text of the last error ("Request aborted" when `cancel` fired). An exception thrown
// by the provider or a callback ends the call, not retried, with its text.
struct ModelCall {
    const Provider& provider;
    std::function<StreamOptions()> make_options;
    std::function<void(const StreamEvent&)> on_progress;
    platform::CancellationToken cancel;
    RetryPolicy policy;
    // Writes each diagnostic line; emit_retry_lifecycle by default.
    std::function<void(const RetryLifecycle&)> emit = emit_retry_lifecycle;
};
std::expected<AssistantMessage, std::string> run_model_call(const ModelCall& call);

// One request without retries, under the no-progress limit of an attempt: drains the
// stream as Provider::complete does, ending with no_progress_error or stalled_error
// when no progress item arrives within the limit, and with StreamError "Request
// aborted" as soon as `options.cancel` fires.
std::expected<AssistantMessage, LlmError> complete_once(const Provider& provider,
                                                        StreamOptions options,
                                                        std::uint64_t no_progress_timeout_ms);

}  // namespace ai::retry
