/*
 * Runs streaming model calls with retries and decides, from an error's display text, whether and
 * when to retry. run_model_call drives run_attempts. That loop runs each try through run_attempt,
 * where a NoProgressWatchdog thread cancels the try's child token if events stop arriving.
 * attempt_outcome turns the try into a reply or an error. A failure is retried only when nothing
 * was passed on yet, retries remain, and the try timed out or the error is judged transient. Each
 * failure writes a lifecycle line to stderr, then waits a backoff that can be cancelled.
 * complete_once runs one try with no retries.
 */
#include "ai/retry.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace ai::retry {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Consulted only when the text has no HTTP status; any of these phrases rules out a retry. They
// are matched against the lowercased text.
constexpr std::array<std::string_view, 9> REFUSAL_PHRASES = {
    "invalid api key", "unauthorized", "forbidden",       "authentication",    "permission denied",
    "invalid request", "bad request",  "model not found", "request_too_large",
};

// Without an HTTP status, any of these phrases makes an error retryable. The wording of
// no_progress_error and stalled_error is among them.
constexpr std::array<std::string_view, 17> TRANSIENT_PHRASES = {
    "fetch failed",
    "connection error",
    "connection reset",
    "connection refused",
    "connection was closed",
    "err_stream_premature_close",
    "network connection lost",
    "net::err_",
    "server disconnected",
    "socket connection was closed",
    "socket hang up",
    "unexpected eof",
    "incomplete chunked read",
    "no semantic progress",
    "timeout",
    "timed out",
    "connection closed before message completed",
};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    for (std::string_view phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first "HTTP " followed by a three-character number ("+" and two digits, or
// three digits).
std::optional<int> first_http_status(std::string_view text) {
    for (std::size_t pos = text.find("HTTP "); pos != std::string_view::npos;
         pos = text.find("HTTP ", pos + 1)) {
        std::string_view digits = text.substr(pos + 5, 3);
        // An occurrence with fewer than three characters after it, or with characters that do not
        // match either form, moves on to the next "HTTP ". Examples: "HTTP 503 error" gives 503,
        // "HTTP +42" gives 42, and "HTTP 5x" is skipped.
        if (digits.size() < 3) continue;
        bool plus = digits[0] == '+' && is_digit(digits[1]) && is_digit(digits[2]);
        bool three = is_digit(digits[0]) && is_digit(digits[1]) && is_digit(digits[2]);
        if (!plus && !three) continue;
        std::string_view number = plus ? digits.substr(1) : digits;
        int status = 0;
        // The characters were already checked as digits, so this parse cannot fail.
        std::from_chars(number.data(), number.data() + number.size(), status);
        return status;
    }
    return std::nullopt;
}

// Clamps instead of wrapping; for example, adding 5 to U64_MAX - 1 gives U64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > U64_MAX - b ? U64_MAX : a + b;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - since)
                                          .count());
}

// Every event except an Error counts as progress, Done included.
bool is_progress(const StreamEvent& event) { return !std::holds_alternative<Error>(event); }

}  // namespace

// Only the no-progress timeout is derived from the request; every other field keeps its default.
RetryPolicy resolve_retry_policy(const std::optional<std::string>& system_prompt,
                                 const std::vector<Message>& messages,
                                 const std::vector<ToolSchema>& tools) {
    RetryPolicy policy;
    policy.no_progress_timeout_ms = resolve_no_progress_timeout_ms(system_prompt, messages, tools);
    return policy;
}

// Sizes the timeout by the length of the request serialized as JSON. At least 400004 characters
// gives 300000 ms, at least 200004 gives 180000 ms, and anything shorter gives 90000 ms.
std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system_prompt,
                                             const std::vector<Message>& messages,
                                             const std::vector<ToolSchema>& tools) {
    Json request{{"messages", to_json(messages)}, {"tools", to_json(tools)}};
    request["system"] = system_prompt ? Json(*system_prompt) : Json(nullptr);
    std::size_t length = platform::write_json(request).size();
    if (length >= 400004) return 300000;
    if (length >= 200004) return 180000;
    return 90000;
}

bool is_retryable_llm_error(const LlmError& error) {
    std::string text = error.display();
    std::string lower = platform::to_lower(text);
    // Abort wording is never retried, even when an HTTP status is also present.
    if (lower.find("request aborted") != std::string::npos ||
        lower.find("the operation was aborted") != std::string::npos) {
        return false;
    }
    // A status decides on its own and the phrases are not consulted. For example, "HTTP 429" and
    // "HTTP 502" retry, while "HTTP 401" does not.
    if (auto status = first_http_status(text)) {
        return *status == 408 || *status == 409 || *status == 429 || *status >= 500;
    }
    // Empty text is not retried.
    if (lower.empty() || contains_any(lower, REFUSAL_PHRASES)) return false;
    return contains_any(lower, TRANSIENT_PHRASES);
}

std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const LlmError& error,
                                     const RetryPolicy& policy,
                                     std::chrono::system_clock::time_point now) {
    std::string text = error.display();
    constexpr std::string_view MARKER = "retry-after-ms=";
    // A retry-after-ms value of at most 60000 is returned as is, with no jitter. For example,
    // "retry-after-ms=1500" gives 1500; a larger value or no digits falls back to the backoff.
    if (std::size_t at = text.find(MARKER); at != std::string::npos) {
        std::size_t begin = at + MARKER.size();
        std::size_t end = begin;
        while (end < text.size() && is_digit(text[end])) ++end;
        std::uint64_t value = 0;
        auto [ptr, parsed] = std::from_chars(text.data() + begin, text.data() + end, value);
        if (end > begin && parsed == std::errc() && value <= 60000) return value;
    }
    // Attempt 1 uses the base delay, attempt 3 uses four times the base, and attempt 0 is treated
    // like attempt 1. Shifts of 64 or more, and products that would overflow, saturate before the
    // cap is applied.
    std::uint32_t n = attempt == 0 ? 0 : attempt - 1;
    std::uint64_t factor = n >= 64 ? U64_MAX : std::uint64_t{1} << n;
    std::uint64_t raw = factor != 0 && policy.base_delay_ms > U64_MAX / factor
                            ? U64_MAX
                            : policy.base_delay_ms * factor;
    std::uint64_t capped = std::min(raw, policy.max_delay_ms);
    auto since_epoch = now.time_since_epoch();
    double fraction = 0;
    // The jitter fraction comes from the sub-millisecond part of `now`, in [0, 1). A time before
    // the epoch gets no jitter.
    if (since_epoch.count() >= 0) {
        auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000;
        fraction = static_cast<double>(nanos % 1000000) / 1000000.0;
    }
    // Jitter adds up to a quarter on top of the capped delay, so the result can exceed
    // max_delay_ms. Example: capped 4000 with a fraction of 0.5 gives 4500.
    double jitter = static_cast<double>(capped) * 0.25 * fraction;
    std::uint64_t jitter_ms =
        jitter >= 18446744073709551615.0 ? U64_MAX : static_cast<std::uint64_t>(jitter);
    return saturating_add(capped, jitter_ms);
}

// Both no_progress_error and stalled_error contain the phrase, so both report
// "no-progress-timeout".
std::string_view get_retry_reason(const LlmError& error) {
    return platform::to_lower(error.display()).find("no semantic progress") != std::string::npos
               ? "no-progress-timeout"
               : "retryable-error";
}

LlmError no_progress_error(std::uint64_t ms) {
    return LlmError::stream_error(
        fmt::format("LLM stream made no semantic progress within {}ms", ms));
}

LlmError stalled_error(std::uint64_t ms) {
    return LlmError::stream_error(fmt::format("LLM stream stalled: no semantic progress for {} s",
                                              static_cast<double>(ms) / 1000.0));
}

// A success yields no line, so emit_retry_lifecycle writes nothing for it.
std::optional<std::string> format_retry_lifecycle(const RetryLifecycle& l) {
    if (l.outcome == "success") return std::nullopt;
    return fmt::format(
        "[kestrune-ai:llm-retry] mode={} attempt={} max_attempts={} backoff_ms={} reason={} "
        "semantic_started={} "
        "last_progress_ms={} outcome={}",
        l.mode, l.attempt, l.max_attempts, l.backoff_ms, l.reason, l.semantic_started,
        l.last_progress_ms, l.outcome);
}

void emit_retry_lifecycle(const RetryLifecycle& lifecycle) {
    if (auto line = format_retry_lifecycle(lifecycle)) platform::write_stderr_line(*line);
}

// Waits up to `ms` but returns early once `cancel` fires; zero returns at once.
void sleep_with_cancel(std::uint64_t ms, const platform::CancellationToken& cancel) {
    if (ms == 0) return;
    cancel.wait_for(std::chrono::milliseconds(ms));
}

namespace {

// The outcome of one attempt.
struct Attempt {
    // Set from a Done event.
    std::optional<AssistantMessage> message;
    // The error from the first Error event, which also ends the attempt.
    std::optional<LlmError> error;
    bool timed_out = false;  // no progress within the limit
    // True once any progress event was accepted. After that, the attempt is never retried.
    bool semantic_started = false;
    // The time of the last accepted progress event, or the start of the attempt if none was
    // accepted.
    std::chrono::steady_clock::time_point last_progress;
};

// Fires an attempt's token when no progress item arrives within the limit, counted from
// the start of the attempt and again from each progress item: a stream that stalls after
// its first items ends too. Progress and the time-out exclude each other: whichever is
// recorded first decides, so progress passed on is never followed by a time-out that
// discards it. The thread is stopped and joined on destruction, also when the attempt
// ends by an exception.
class NoProgressWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    NoProgressWatchdog(std::chrono::milliseconds limit, platform::CancellationToken attempt)
        : last_progress_(Clock::now()),
          thread_([this, limit, attempt = std::move(attempt)] { watch(limit, attempt); }) {}
    // Cancelling `stop_` wakes the watcher so that join returns without waiting for the deadline.
    ~NoProgressWatchdog() {
        stop_.cancel();
        thread_.join();
    }
    NoProgressWatchdog(const NoProgressWatchdog&) = delete;
    NoProgressWatchdog& operator=(const NoProgressWatchdog&) = delete;

    // Records progress; false when the time-out was recorded first.
    bool progressed() {
        std::lock_guard lock(mutex_);
        if (timed_out_) return false;
        last_progress_ = Clock::now();
        return true;
    }
    bool timed_out() {
        std::lock_guard lock(mutex_);
        return timed_out_;
    }

private:
    // Whenever the deadline passes with recent progress, the deadline moves to the last progress
    // plus the limit. Example: with a 90000 ms limit and progress at 60 s, the next check is at
    // 150 s.
    void watch(std::chrono::milliseconds limit, const platform::CancellationToken& attempt) {
        Clock::time_point deadline = platform::deadline_after(limit);
        while (!stop_.wait_until(deadline)) {
            {
                std::lock_guard lock(mutex_);
                if (Clock::now() - last_progress_ < limit) {
                    deadline = last_progress_ + limit;
                    continue;
                }
                // The flag is set under the lock before the attempt is cancelled, so any later
                // progressed() call returns false.
                timed_out_ = true;
            }
            attempt.cancel();
            return;
        }
    }

    std::mutex mutex_;
    Clock::time_point last_progress_;  // guarded by mutex_
    bool timed_out_ = false;           // guarded by mutex_
    platform::CancellationToken stop_;
    std::thread thread_;  // last: it starts once the members it reads exist
};

// Runs one request under the no-progress watchdog; `cancel` is the caller's token, of
// which the request gets a child.
Attempt run_attempt(const Provider& provider, StreamOptions options,
                    const platform::CancellationToken& cancel, std::uint64_t limit_ms,
                    const std::function<void(const StreamEvent&)>& on_progress) {
    Attempt attempt;
    attempt.last_progress = std::chrono::steady_clock::now();
    // A child token lets the watchdog cancel this attempt alone, while the caller's token stays
    // untouched for the retry loop.
    platform::CancellationToken child = cancel.child();
    NoProgressWatchdog watchdog(std::chrono::milliseconds(limit_ms), child);
    options.cancel = child;
    std::unique_ptr<EventStream> stream = provider.stream(std::move(options));
    // The loop ends when the caller cancels, the stream ends, an Error arrives, or the watchdog
    // has already timed out.
    while (!cancel.is_cancelled()) {
        auto event = stream->next();
        if (!event) break;
        if (!is_progress(*event)) {
            attempt.error = std::move(std::get<Error>(*event).error);
            break;
        }
        if (!watchdog.progressed()) break;  // the limit passed first
        attempt.semantic_started = true;
        attempt.last_progress = std::chrono::steady_clock::now();
        // Done is kept but not passed to on_progress. The loop keeps reading until the stream
        // ends.
        if (auto* done = std::get_if<Done>(&*event)) {
            attempt.message = std::move(done->message);
        } else if (on_progress) {
            on_progress(*event);
        }
    }
    attempt.timed_out = watchdog.timed_out();
    return attempt;
}

// The reply an attempt gave, or the error that ended it: `no_reply` when the sequence
// ended without either.
std::expected<AssistantMessage, LlmError> attempt_outcome(Attempt& attempt, std::uint64_t limit_ms,
                                                          LlmError no_reply) {
    // A time-out after the reply was complete only cut the stream's end.
    if (attempt.timed_out && attempt.message) return std::move(*attempt.message);
    // A time-out after some progress is reported as a stall; one before any progress is reported
    // as no progress.
    if (attempt.timed_out && attempt.semantic_started) {
        return std::unexpected(stalled_error(limit_ms));
    }
    if (attempt.timed_out) return std::unexpected(no_progress_error(limit_ms));
    if (attempt.error) return std::unexpected(std::move(*attempt.error));
    if (attempt.message) return std::move(*attempt.message);
    return std::unexpected(std::move(no_reply));
}

std::expected<AssistantMessage, std::string> run_attempts(const ModelCall& call) {
    const std::string mode(provider_kind_text(call.provider.provider_type()));
    // Example: max_retries 2 allows up to 3 attempts.
    const std::uint32_t max_attempts = call.policy.max_retries + 1;
    const std::uint64_t limit_ms = call.policy.no_progress_timeout_ms;
    std::uint32_t retries = 0;
    while (true) {
        if (call.cancel.is_cancelled()) return std::unexpected(std::string("Request aborted"));
        Attempt attempt = run_attempt(call.provider, call.make_options(), call.cancel, limit_ms,
                                      call.on_progress);
        // A cancellation during the attempt wins over whatever the attempt produced.
        if (call.cancel.is_cancelled()) return std::unexpected(std::string("Request aborted"));
        auto outcome = attempt_outcome(attempt, limit_ms,
                                       LlmError::stream_error("No response received from LLM"));
        if (outcome) return std::move(*outcome);
        LlmError& error = outcome.error();
        // Text already shown is not sent again; a time-out is retried unclassified.
        bool retry = !attempt.semantic_started && retries < call.policy.max_retries &&
                     (attempt.timed_out || is_retryable_llm_error(error));
        // Reports the failed attempt's number: the first failure is attempt 1.
        RetryLifecycle line{mode,
                            retries + 1,
                            max_attempts,
                            0,
                            std::string(get_retry_reason(error)),
                            attempt.semantic_started,
                            elapsed_ms(attempt.last_progress),
                            "failed"};
        if (!retry) {
            call.emit(line);
            return std::unexpected(error.display());
        }
        ++retries;
        line.attempt = retries;
        // After the first failure, retries becomes 1 and the line still says attempt 1. Its
        // backoff is the base delay plus jitter, unless the error carries retry-after-ms.
        line.backoff_ms = compute_retry_delay_ms(retries, error, call.policy);
        line.outcome = "retrying";
        call.emit(line);
        // Cancellation during the wait is caught by the check at the top of the next iteration.
        sleep_with_cancel(line.backoff_ms, call.cancel);
    }
}

}  // namespace

std::expected<AssistantMessage, std::string> run_model_call(const ModelCall& call) {
    // A provider or callback that throws ends this call, never the process.
    try {
        return run_attempts(call);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("model call failed"));
    }
}

// A single attempt with no retries and no lifecycle lines. It uses the options' own token, or a
// fresh one when none is set.
std::expected<AssistantMessage, LlmError> complete_once(const Provider& provider,
                                                        StreamOptions options,
                                                        std::uint64_t no_progress_timeout_ms) {
    platform::CancellationToken cancel = options.cancel.value_or(platform::CancellationToken());
    Attempt attempt =
        run_attempt(provider, std::move(options), cancel, no_progress_timeout_ms, nullptr);
    // Cancellation is checked before the outcome, so an abort wins even over a complete reply.
    if (cancel.is_cancelled()) return std::unexpected(LlmError::stream_error("Request aborted"));
    return attempt_outcome(attempt, no_progress_timeout_ms,
                           LlmError::stream_error("No message received"));
}

}  // namespace ai::retry
