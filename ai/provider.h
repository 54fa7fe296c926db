// The Provider interface: one model request streamed as a sequence of events that
// ends in one assistant message or one error.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/error.h"
#include "ai/types.h"
#include "platform/cancellation_token.h"

namespace ai {

// Which service protocol a provider speaks.
enum class ProviderKind : std::uint8_t {
    Anthropic,
    OpenAI,
    Google,
    OpenRouter,
    OpenAICompatible,
    Tamsoric
};

// "anthropic", "openai", "google", "openrouter", "openai-compatible", "tamsoric".
std::string_view provider_kind_text(ProviderKind kind);
std::optional<ProviderKind> parse_provider_kind(std::string_view text);

// What a provider is built from. A plain value; copying it is `clone`.
struct ProviderConfig {
    std::string api_key{};
    std::string model{};
    std::optional<std::string> base_url{};
    std::optional<std::map<std::string, std::string>> extra_headers{};
    ProviderKind kind = ProviderKind::Anthropic;

    ProviderConfig clone() const { return *this; }
};

// One model request.
struct StreamOptions {
    std::string model{};
    std::vector<Message> messages{};
    std::optional<std::string> system_prompt{};
    std::optional<std::vector<ToolSchema>> tools{};
    std::optional<std::uint32_t> max_tokens{};  // 8192 when absent
    std::optional<float> temperature{};
    std::optional<std::uint32_t> thinking_budget{};
    std::optional<platform::CancellationToken> cancel{};
};

constexpr std::uint32_t DEFAULT_MAX_TOKENS = 8192;

struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
};
struct ThinkingDelta {
    std::string text;
    bool operator==(const ThinkingDelta&) const = default;
};
struct ToolCallStart {
    std::string id;
    bool operator==(const ToolCallStart&) const = default;
};
struct ToolUseStart {
    std::string id;
    std::string name;
    bool operator==(const ToolUseStart&) const = default;
};
struct ToolInputDelta {
    std::string id;
    std::string partial_json;
    bool operator==(const ToolInputDelta&) const = default;
};
struct Done {
    AssistantMessage message;
    bool operator==(const Done&) const = default;
};
struct Error {
    LlmError error;
    bool operator==(const Error&) const = default;
};

// One item of a response sequence; the first five kinds are progress.
using StreamEvent = std::variant<TextDelta, ThinkingDelta, ToolCallStart, ToolUseStart,
                                 ToolInputDelta, Done, Error>;

// The response sequence of one request. Pulled with next() on the thread that reads
// it (it may be moved between threads); nothing is sent before the first next().
// Destroying it abandons the request and its connection.
class EventStream {
public:
    virtual ~EventStream() = default;
    // The next item, or nullopt once the sequence has ended. Blocks until an item is
    // ready; returns early when the request's token fires.
    virtual std::optional<StreamEvent> next() = 0;
};

// A model back end. Immutable after construction; shared between threads.
class Provider {
public:
    virtual ~Provider() = default;
    virtual ProviderKind provider_type() const = 0;
    // Starts one independent request; returns at once.
    virtual std::unique_ptr<EventStream> stream(StreamOptions options) const = 0;
    // Drains `stream`: the last Done's message, the first Error, or
    // StreamError "No message received".
    std::expected<AssistantMessage, LlmError> complete(StreamOptions options) const;
};

}  // namespace ai
