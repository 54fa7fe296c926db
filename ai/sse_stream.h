// The stream shared by the three streaming adapters: send the request, map an
// unsuccessful status, read the body as server-sent events, and hand each payload to
// the adapter, racing the request's cancellation token throughout.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/error.h"
#include "ai/provider.h"
#include "ai/secret_redaction.h"
#include "ai/sse.h"
#include "platform/http.h"

namespace ai {

// The part of a streaming adapter that differs between services. Used by one stream
// on one thread.
class SseAdapter {
public:
    virtual ~SseAdapter() = default;
    // The request to send; called once, on the first pull.
    virtual platform::HttpRequest build_request() = 0;
    // Reads one payload, appending the items to emit (a ParseError for an unreadable one).
    virtual void on_payload(const SsePayload& payload, std::vector<StreamEvent>& out) = 0;
    // The reply assembled when the payloads end.
    virtual AssistantMessage finish() = 0;
    // Removes secrets from an error text before it is reported.
    virtual std::string redact(std::string text) const { return text; }
};

std::unique_ptr<EventStream> make_sse_stream(std::shared_ptr<const platform::HttpClient> client,
                                             std::unique_ptr<SseAdapter> adapter,
                                             std::optional<platform::CancellationToken> cancel);

// Builds the request of one call from the provider's settings and the call's options.
using RequestBuilder = platform::HttpRequest (*)(const ProviderConfig&, const StreamOptions&);

// The adapter of a service whose accumulator `State` reads each payload with
// process_payload(State&, payload, out) and gives the reply with into_message().
template <class State>
class StateAdapter final : public SseAdapter {
public:
    StateAdapter(ProviderConfig config, StreamOptions options, RequestBuilder build)
        : config_(std::move(config)), options_(std::move(options)), build_(build) {}

    platform::HttpRequest build_request() override { return build_(config_, options_); }
    void on_payload(const SsePayload& payload, std::vector<StreamEvent>& out) override {
        process_payload(state_, payload, out);
    }
    AssistantMessage finish() override { return state_.into_message(); }
    // A service may echo the API key in an error body, and a failed transfer may name
    // the URL that carries it.
    std::string redact(std::string text) const override {
        return redact_secret(std::move(text), config_.api_key);
    }

private:
    ProviderConfig config_;
    StreamOptions options_;
    RequestBuilder build_;
    State state_;
};

// The stream of one call of a provider whose accumulator is `State`.
template <class State>
std::unique_ptr<EventStream> make_state_stream(std::shared_ptr<const platform::HttpClient> client,
                                               const ProviderConfig& config, StreamOptions options,
                                               RequestBuilder build) {
    auto cancel = options.cancel;
    return make_sse_stream(std::move(client),
                           std::make_unique<StateAdapter<State>>(config, std::move(options), build),
                           std::move(cancel));
}

}  // namespace ai
