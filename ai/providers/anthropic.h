// The adapter for the Anthropic Messages API (provider kind "anthropic"), always
// streamed: the request it sends and the assembly of the streamed reply.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "ai/sse.h"
#include "platform/http.h"

namespace ai {

class AnthropicProvider final : public Provider {
public:
    AnthropicProvider(ProviderConfig config, std::shared_ptr<const platform::HttpClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    ProviderKind provider_type() const override { return ProviderKind::Anthropic; }
    std::unique_ptr<EventStream> stream(StreamOptions options) const override;

private:
    ProviderConfig config_;
    std::shared_ptr<const platform::HttpClient> client_;
};

namespace anthropic {

// "{base}/v1/messages", the base less every trailing "/".
std::string request_url(const ProviderConfig& config);
// x-api-key (when a valid header value), anthropic-version, content-type, then the
// valid extra headers, each replacing one of the same name.
platform::HeaderMap build_headers(const ProviderConfig& config);
Json build_request_body(const StreamOptions& options);
// The POST of one call: URL, headers and body from the settings and the options.
platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options);

// One event record of the stream, selected by its "type".
struct Event {
    enum class Type {
        MessageStart,
        ContentBlockStart,
        ContentBlockDelta,
        ContentBlockStop,
        MessageDelta,
        MessageStop,
        Error,
        Ping
    };
    struct Usage {
        std::optional<std::uint32_t> input_tokens, output_tokens, cache_creation_input_tokens,
            cache_read_input_tokens;
    };
    Type type = Type::Ping;
    std::uint32_t index = 0;
    std::optional<Usage> start_usage;  // message_start
    std::string block_type;            // content_block_start
    std::optional<std::string> block_id, block_name;
    std::optional<Json> block_input;
    std::string delta_type;  // content_block_delta
    std::optional<std::string> text, thinking, partial_json;
    std::optional<std::string> stop_reason;  // message_delta
    std::optional<std::uint32_t> delta_output_tokens;
    std::optional<std::string> error_message;  // error
};

[[nodiscard]] ReadResult<Event> read_event(const Json& value);

// The accumulator of one stream.
struct StreamState {
    std::vector<ContentBlock> blocks;
    std::vector<std::string> tool_inputs;
    TokenUsage usage;
    std::optional<StopReason> stop_reason;

    AssistantMessage into_message();
};

// Applies `event` to `state`, appending the items to emit.
void process_event(StreamState& state, const Event& event, std::vector<StreamEvent>& out);

// Reads one payload of the stream and applies it to `state`, appending the items to emit
// (a ParseError for a payload that is not a readable record).
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out);

}  // namespace anthropic

}  // namespace ai
