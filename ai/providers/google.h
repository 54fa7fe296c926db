// The adapter for the Gemini API's streamGenerateContent method (provider kind
// "google"): the request and the assembly of the streamed chunks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "ai/sse.h"
#include "platform/http.h"

namespace ai {

class GoogleProvider final : public Provider {
public:
    GoogleProvider(ProviderConfig config, std::shared_ptr<const platform::HttpClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    ProviderKind provider_type() const override { return ProviderKind::Google; }
    std::unique_ptr<EventStream> stream(StreamOptions options) const override;

private:
    ProviderConfig config_;
    std::shared_ptr<const platform::HttpClient> client_;
};

namespace google {

// "{base}/v1beta/models/{model}:streamGenerateContent?alt=sse&key={key}", the model
// and the key percent-encoded.
std::string request_url(const ProviderConfig& config, std::string_view model);
Json build_request_body(const StreamOptions& options);
// The POST of one call: URL, headers and body from the settings and the options.
platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options);

struct FunctionCall {
    std::string name;
    Json args;  // null when absent
};
struct Part {
    std::optional<std::string> text;
    std::optional<FunctionCall> function_call;
};
// One chunk of the stream (only its first candidate is kept).
struct StreamChunk {
    std::vector<Part> parts;
    std::optional<std::string> finish_reason;
    struct Usage {
        std::uint32_t prompt_tokens = 0, candidates_tokens = 0;
    };
    std::optional<Usage> usage;
    // An error object sent inside the stream: its message.
    std::optional<std::string> error;
};

[[nodiscard]] ReadResult<StreamChunk> read_chunk(const Json& value);

struct StreamState {
    std::vector<ContentBlock> blocks;
    std::optional<std::string> finish_reason;
    TokenUsage usage;
    std::uint32_t call_count = 0;

    AssistantMessage into_message();
};

void process_chunk(StreamState& state, const StreamChunk& chunk, std::vector<StreamEvent>& out);

// Reads one payload of the stream and applies it to `state`, appending the items to emit
// (a ParseError for a payload that is not a readable record).
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out);

}  // namespace google

}  // namespace ai
