// The adapter for the OpenAI Chat Completions protocol, serving the kinds "openai",
// "openrouter", "openai-compatible" and "tamsoric": the request and the assembly of
// the streamed chunks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "ai/sse.h"
#include "platform/http.h"

namespace ai {

class OpenAIProvider final : public Provider {
public:
    OpenAIProvider(ProviderConfig config, std::shared_ptr<const platform::HttpClient> client)
        : config_(std::move(config)), client_(std::move(client)) {}

    ProviderKind provider_type() const override { return config_.kind; }
    std::unique_ptr<EventStream> stream(StreamOptions options) const override;

private:
    ProviderConfig config_;
    std::shared_ptr<const platform::HttpClient> client_;
};

namespace openai {

std::string request_url(const ProviderConfig& config);
platform::HeaderMap build_headers(const ProviderConfig& config);
Json build_request_body(ProviderKind kind, const StreamOptions& options);
// The POST of one call: URL, headers and body from the settings and the options.
platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options);
// Answers every pending call with the fixed "did not complete" tool message.
void flush_missing_tool_results(std::vector<std::string>& pending, Json& messages);

struct ToolCallDelta {
    std::uint32_t index = 0;
    std::optional<std::string> id, name, arguments;
};

// One chunk of the stream (only its first choice is kept).
struct StreamChunk {
    bool has_choice = false;
    std::optional<std::string> delta_reasoning, delta_reasoning_content, content;
    std::vector<ToolCallDelta> tool_calls;
    std::optional<std::string> message_reasoning, message_reasoning_content;
    std::optional<std::string> finish_reason;
    struct Usage {
        std::uint32_t prompt_tokens = 0, completion_tokens = 0;
    };
    std::optional<Usage> usage;
    // An error object sent inside the stream: its message.
    std::optional<std::string> error;
};

[[nodiscard]] ReadResult<StreamChunk> read_chunk(const Json& value);

struct ToolCallAccumulator {
    std::string id, name, arguments;
    bool started = false, named = false;
};

class StreamState {
public:
    void process_chunk(const StreamChunk& chunk, std::vector<StreamEvent>& out);
    AssistantMessage into_message();

private:
    std::size_t ensure_thinking_block_index();
    void append_thinking_delta(const std::string& text);
    void set_thinking(const std::string& text);

    std::vector<ContentBlock> blocks_;
    std::optional<std::size_t> thinking_index_;
    std::string thinking_text_;
    std::optional<std::string> finish_reason_;
    std::uint32_t input_tokens_ = 0, output_tokens_ = 0;
    std::map<std::uint32_t, ToolCallAccumulator> tool_calls_;
};

// Reads one payload of the stream and applies it to `state`, appending the items to emit
// (a ParseError for a payload that is not a readable record).
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out);

}  // namespace openai

}  // namespace ai
