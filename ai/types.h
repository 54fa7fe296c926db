// The conversation model: transcript messages, content blocks, token usage and tool
// schemas, with their JSON form (the transcript form stored and exchanged everywhere).
//
// All types are plain owned values; copying a value is a deep copy. Writing builds a
// JSON value whose objects list their keys in ascending byte order at every depth and
// never fails; reading takes a JSON value and fails with the reader's text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "platform/record_reader.h"

namespace ai {

using platform::Json;
using platform::ReadResult;

enum class ImageMediaType { Jpeg, Png, Gif, Webp };

// The MIME text of a media type, e.g. "image/png".
std::string_view media_type_text(ImageMediaType type);

struct ImageSource {
    std::string type;  // "base64" for inline data
    ImageMediaType media_type = ImageMediaType::Png;
    std::string data;                // base64 text
    std::optional<std::string> ref;  // image-store reference
    bool operator==(const ImageSource&) const = default;
};

struct TokenUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::optional<std::uint32_t> cache_creation_input_tokens;
    std::optional<std::uint32_t> cache_read_input_tokens;
    bool operator==(const TokenUsage&) const = default;
};

enum class StopReason { EndTurn, ToolUse, MaxTokens, StopSequence };

std::string_view stop_reason_text(StopReason reason);

// Block variants shared by the three block unions.
struct TextBlock {
    std::string text;
    bool operator==(const TextBlock&) const = default;
};
struct ImageBlock {
    ImageSource source;
    bool operator==(const ImageBlock&) const = default;
};
struct ToolUseBlock {
    std::string id;
    std::string name;
    Json input;
    bool operator==(const ToolUseBlock&) const = default;
};
struct ThinkingBlock {
    std::string thinking;
    bool operator==(const ThinkingBlock&) const = default;
};
struct RedactedThinkingBlock {
    std::string data;
    bool operator==(const RedactedThinkingBlock&) const = default;
};

// One block of an assistant turn.
using ContentBlock =
    std::variant<TextBlock, ImageBlock, ToolUseBlock, ThinkingBlock, RedactedThinkingBlock>;

// One block of a tool result.
using ToolResultBlock = std::variant<TextBlock, ImageBlock>;

// The content of a tool result: a text or a list of blocks.
struct ToolResultContent {
    std::variant<std::string, std::vector<ToolResultBlock>> value;

    // The text parts joined with a line feed; images add nothing.
    std::string as_text() const;
    bool operator==(const ToolResultContent&) const = default;
};

struct ToolResultUserBlock {
    std::string tool_use_id;
    ToolResultContent content;
    bool is_error = false;
    bool operator==(const ToolResultUserBlock&) const = default;
};

// One block of a user turn.
using UserContentBlock = std::variant<TextBlock, ImageBlock, ToolResultUserBlock>;

// The content of a user turn: a text or a list of blocks.
using UserContent = std::variant<std::string, std::vector<UserContentBlock>>;

struct UserMessage {
    UserContent content;
    bool operator==(const UserMessage&) const = default;
};

struct AssistantMessage {
    std::vector<ContentBlock> content;
    std::optional<StopReason> stop_reason;
    std::optional<TokenUsage> usage;
    bool operator==(const AssistantMessage&) const = default;
};

// One transcript turn, tagged by "role".
using Message = std::variant<UserMessage, AssistantMessage>;

struct ToolSchema {
    std::string name;
    std::string description;
    Json input_schema;
    bool operator==(const ToolSchema&) const = default;
};

// Writers.
Json to_json(const ImageSource& source);
Json to_json(const TokenUsage& usage);
Json to_json(StopReason reason);
Json to_json(const ContentBlock& block);
Json to_json(const ToolResultBlock& block);
Json to_json(const ToolResultContent& content);
Json to_json(const UserContentBlock& block);
Json to_json(const UserContent& content);
// The assistant fields without "role": "content", "stop_reason" (null when absent), "usage".
Json to_json(const AssistantMessage& message);
Json to_json(const Message& message);
Json to_json(const std::vector<Message>& messages);
Json to_json(const ToolSchema& schema);
Json to_json(const std::vector<ToolSchema>& schemas);

// Readers. Besides the object forms, records also read from an array of their fields in
// declared order. The read_json overloads let platform::read_value read these types,
// also inside lists and optionals.
ReadResult<ImageMediaType> read_json(const Json& value, std::type_identity<ImageMediaType>);
ReadResult<StopReason> read_json(const Json& value, std::type_identity<StopReason>);
ReadResult<ImageSource> read_json(const Json& value, std::type_identity<ImageSource>);
ReadResult<TokenUsage> read_json(const Json& value, std::type_identity<TokenUsage>);
ReadResult<ContentBlock> read_json(const Json& value, std::type_identity<ContentBlock>);
ReadResult<ToolResultBlock> read_json(const Json& value, std::type_identity<ToolResultBlock>);
ReadResult<ToolResultContent> read_json(const Json& value, std::type_identity<ToolResultContent>);
ReadResult<UserContentBlock> read_json(const Json& value, std::type_identity<UserContentBlock>);
ReadResult<UserContent> read_json(const Json& value, std::type_identity<UserContent>);
ReadResult<Message> read_json(const Json& value, std::type_identity<Message>);
ReadResult<ToolSchema> read_json(const Json& value, std::type_identity<ToolSchema>);

[[nodiscard]] ReadResult<Message> read_message(const Json& value);
[[nodiscard]] ReadResult<std::vector<Message>> read_messages(const Json& value);
[[nodiscard]] ReadResult<ToolSchema> read_tool_schema(const Json& value);

}  // namespace ai
