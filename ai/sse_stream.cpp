/*
 * Drives one streaming model call as a pull-driven state machine. Each next() checks cancellation,
 * then sends the request if no body is open, or else reads one payload, and queues the resulting
 * events. The adapter builds the request, turns payloads into events and assembles the reply. This
 * class maps transport failures to LlmError, passes every error text through the adapter's redact,
 * and ends with either one error or one Done.
 */
#include "ai/sse_stream.h"

#include <fmt/format.h>

#include <deque>

namespace ai {

namespace {

LlmError aborted() { return LlmError::stream_error("Request aborted"); }

class SseEventStream final : public EventStream {
public:
    SseEventStream(std::shared_ptr<const platform::HttpClient> client,
                   std::unique_ptr<SseAdapter> adapter,
                   std::optional<platform::CancellationToken> cancel)
        : client_(std::move(client)), adapter_(std::move(adapter)), cancel_(std::move(cancel)) {}

    std::optional<StreamEvent> next() override {
        while (ready_.empty() && !finished_) {
            // Cancellation is checked only while the queue is empty, so events already queued are
            // still delivered before "Request aborted".
            if (cancelled()) {
                end_with(aborted());
            } else if (!payloads_) {
                send();
            } else {
                read_payload();
            }
        }
        if (ready_.empty()) return std::nullopt;
        StreamEvent event = std::move(ready_.front());
        ready_.pop_front();
        return event;
    }

private:
    bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }

    // Every error text leaves without the secrets the adapter knows.
    Error redacted(const LlmError& error) const {
        return Error{LlmError(error.kind(), adapter_->redact(error.message()))};
    }

    void end_with(LlmError error) {
        ready_.emplace_back(redacted(error));
        finished_ = true;
        // The payload stream is dropped before the response whose chunks its source reads.
        payloads_.reset();
        response_.reset();
    }

    void send() {
        auto response = client_->send(adapter_->build_request(), cancel_);
        if (!response) {
            // A cancel during sending maps to "Request aborted"; any other transport error, such
            // as a refused connection, becomes a request failure.
            if (response.error().kind == platform::HttpError::Kind::Cancelled) {
                end_with(aborted());
            } else {
                end_with(LlmError::request_failed(response.error().message));
            }
            return;
        }
        response_.emplace(std::move(*response));
        int status = response_->status();
        // A status outside 200–299 ends the stream with a single error from map_http_error and no
        // Done; the tests expect 401 to give Unauthorized with "HTTP 401: " followed by the body.
        if (status < 200 || status > 299) {
            end_with(map_http_error(*response_));
            return;
        }
        // The source captures this. That stays valid because the payload stream is owned by this
        // object, which lives behind the unique_ptr returned by make_sse_stream.
        payloads_ = std::make_unique<SsePayloadStream>(
            [this]() -> std::expected<std::optional<std::string>, SseFailure> {
                auto chunk = response_->read_chunk();
                if (!chunk) {
                    // A read cut by the token is flagged, so it ends as "Request aborted" rather
                    // than as a stream error.
                    bool cancelled = chunk.error().kind == platform::HttpError::Kind::Cancelled;
                    return std::unexpected(SseFailure{chunk.error().message, cancelled});
                }
                return std::move(*chunk);
            });
    }

    void read_payload() {
        auto item = payloads_->next();
        if (!item) {
            // The body ended, at its end or at "[DONE]", so the adapter's assembled reply closes
            // the stream.
            ready_.emplace_back(Done{adapter_->finish()});
            finished_ = true;
            payloads_.reset();
            response_.reset();
            return;
        }
        if (auto* failure = std::get_if<SseFailure>(&*item)) {
            end_with(failure->cancelled ? aborted() : LlmError::stream_error(failure->message));
            return;
        }
        scratch_.clear();
        adapter_->on_payload(std::get<SsePayload>(*item), scratch_);
        for (auto& event : scratch_) {
            // Error events from the adapter, parse errors included, are redacted and queued
            // without ending the stream.
            if (const auto* error = std::get_if<Error>(&event)) event = redacted(error->error);
            ready_.push_back(std::move(event));
        }
    }

    std::shared_ptr<const platform::HttpClient> client_;
    std::unique_ptr<SseAdapter> adapter_;
    std::optional<platform::CancellationToken> cancel_;
    std::optional<platform::HttpResponse> response_;
    std::unique_ptr<SsePayloadStream> payloads_;
    std::deque<StreamEvent> ready_;
    std::vector<StreamEvent> scratch_;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<EventStream> make_sse_stream(std::shared_ptr<const platform::HttpClient> client,
                                             std::unique_ptr<SseAdapter> adapter,
                                             std::optional<platform::CancellationToken> cancel) {
    return std::make_unique<SseEventStream>(std::move(client), std::move(adapter),
                                            std::move(cancel));
}

}  // namespace ai
