// The stream shared by the three streaming adapters: send the request, map an
// unsuccessful status, read the body as server-sent events, and hand each payload to
// the adapter, racing the request's cancellation token throughout.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "ai/sse.h"
#include "platform/http.h"
#include "platform/json_reader.h"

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
    // Removes secrets from an error text of the transfer before it is reported.
    virtual std::string redact(std::string text) const { return text; }
};

// `text` with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX.
std::string percent_encode(std::string_view text);

// `text` with every occurrence of `secret` (and of its percent-encoded form) replaced
// by "[redacted]"; an empty secret changes nothing.
std::string redact_secret(std::string text, std::string_view secret);

std::unique_ptr<EventStream> make_sse_stream(std::shared_ptr<const platform::HttpClient> client,
                                             std::unique_ptr<SseAdapter> adapter,
                                             std::optional<platform::CancellationToken> cancel);

// Builds the request of one call from the provider's settings and the call's options.
using RequestBuilder = platform::HttpRequest (*)(const ProviderConfig&, const StreamOptions&);

// A POST of `body` as compact JSON text.
platform::HttpRequest json_post(std::string url, platform::HeaderMap headers, const Json& body);

// The adapter of a service whose accumulator `State` reads each payload with
// process_payload(State&, payload, out) and gives the reply with into_message().
template <class State>
class StateAdapter final : public SseAdapter {
public:
    // With `key_in_url`, the API key is redacted from error texts.
    StateAdapter(ProviderConfig config, StreamOptions options, RequestBuilder build,
                 bool key_in_url)
        : config_(std::move(config)),
          options_(std::move(options)),
          build_(build),
          key_in_url_(key_in_url) {}

    platform::HttpRequest build_request() override { return build_(config_, options_); }
    void on_payload(const SsePayload& payload, std::vector<StreamEvent>& out) override {
        process_payload(state_, payload, out);
    }
    AssistantMessage finish() override { return state_.into_message(); }
    std::string redact(std::string text) const override {
        return key_in_url_ ? redact_secret(std::move(text), config_.api_key) : text;
    }

private:
    ProviderConfig config_;
    StreamOptions options_;
    RequestBuilder build_;
    bool key_in_url_;
    State state_;
};

// The stream of one call of a provider whose accumulator is `State`.
template <class State>
std::unique_ptr<EventStream> make_state_stream(std::shared_ptr<const platform::HttpClient> client,
                                               const ProviderConfig& config, StreamOptions options,
                                               RequestBuilder build, bool key_in_url = false) {
    auto cancel = options.cancel;
    return make_sse_stream(
        std::move(client),
        std::make_unique<StateAdapter<State>>(config, std::move(options), build, key_in_url),
        std::move(cancel));
}

// ParseError "Failed to parse SSE payload: {} — event: {} id: {} raw: {}".
LlmError payload_parse_error(std::string_view reader_message, const SsePayload& payload);

// Parse options that refuse a payload in which one of a record's own key names is given
// twice in one object ("duplicate field `x`"); other keys may repeat, the last winning.
platform::JsonParseOptions reject_repeated_keys(std::vector<std::string> record_keys);

// Reads one payload as a record with `read` and hands it to `apply`; an unreadable
// payload becomes a ParseError item instead.
template <class Read, class Apply>
void read_payload(const SsePayload& payload, const platform::JsonParseOptions& options, Read read,
                  Apply apply, std::vector<StreamEvent>& out);

// Parses payload data as one JSON value; the reader's message on failure.
ReadResult<Json> parse_payload_json(std::string_view data,
                                    const platform::JsonParseOptions& options = {});

// The text of an error object sent inside a stream: its "message" when that is a
// string, the value itself when it is a string, else its JSON text.
std::string stream_error_message(const Json& error);

// Joins `base` (every trailing "/" removed) and `path`.
std::string join_base_url(std::string_view base, std::string_view path);

// A temperature widened to double, or null when not finite.
Json temperature_json(float temperature);

// Adds the `extra` headers whose name and value are valid HTTP, replacing any of the
// same name; others are skipped.
void add_extra_headers(platform::HeaderMap& headers,
                       const std::optional<std::map<std::string, std::string>>& extra);

template <class Read, class Apply>
void read_payload(const SsePayload& payload, const platform::JsonParseOptions& options, Read read,
                  Apply apply, std::vector<StreamEvent>& out) {
    auto json = parse_payload_json(payload.data, options);
    auto record = json ? read(*json) : decltype(read(*json))(std::unexpected(json.error()));
    if (!record) {
        out.emplace_back(Error{payload_parse_error(record.error(), payload)});
        return;
    }
    apply(*record);
}

}  // namespace ai
