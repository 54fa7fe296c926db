#include "ai/types.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace ai {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

constexpr std::array<std::string_view, 4> MEDIA_TYPE_TEXTS = {"image/jpeg", "image/png",
                                                              "image/gif", "image/webp"};
constexpr std::array<std::string_view, 4> STOP_REASON_TEXTS = {"end_turn", "tool_use", "max_tokens",
                                                               "stop_sequence"};

constexpr std::string_view CONTENT_BLOCK_TAGS[] = {"text", "image", "tool_use", "thinking",
                                                   "redacted_thinking"};
constexpr std::string_view TOOL_RESULT_BLOCK_TAGS[] = {"text", "image"};
constexpr std::string_view USER_BLOCK_TAGS[] = {"text", "image", "tool_result"};
constexpr std::string_view ROLES[] = {"user", "assistant"};

// A read value of one variant as the union that holds it.
template <class Union, class T>
ReadResult<Union> as_union(ReadResult<T> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    return Union{std::move(*read)};
}

// The fields of a block variant, read from the block's object (its tag is not a field).
ReadResult<TextBlock> read_text_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"text"};
    platform::RecordReader record(value, "struct Text", FIELDS);
    TextBlock block;
    record.required("text", block.text);
    return record.finish(std::move(block));
}

ReadResult<ImageBlock> read_image_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"source"};
    platform::RecordReader record(value, "struct Image", FIELDS);
    ImageBlock block;
    record.required("source", block.source);
    return record.finish(std::move(block));
}

ReadResult<ToolUseBlock> read_tool_use_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"id", "name", "input"};
    platform::RecordReader record(value, "struct ToolUse", FIELDS);
    ToolUseBlock block;
    record.required("id", block.id);
    record.required("name", block.name);
    record.required("input", block.input);
    return record.finish(std::move(block));
}

ReadResult<ThinkingBlock> read_thinking_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"thinking"};
    platform::RecordReader record(value, "struct Thinking", FIELDS);
    ThinkingBlock block;
    record.required("thinking", block.thinking);
    return record.finish(std::move(block));
}

ReadResult<RedactedThinkingBlock> read_redacted_thinking_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"data"};
    platform::RecordReader record(value, "struct RedactedThinking", FIELDS);
    RedactedThinkingBlock block;
    record.defaulted("data", block.data);
    return record.finish(std::move(block));
}

ReadResult<ToolResultUserBlock> read_tool_result_fields(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"tool_use_id", "content", "is_error"};
    platform::RecordReader record(value, "struct ToolResult", FIELDS);
    ToolResultUserBlock block;
    record.required("tool_use_id", block.tool_use_id);
    record.required("content", block.content);
    record.defaulted("is_error", block.is_error);
    return record.finish(std::move(block));
}

// An untagged union of a text and a list of blocks: a string, or an array whose every
// element reads as a block; anything else fails with the union's own text.
template <class Content, class Block>
ReadResult<Content> read_text_or_blocks(const Json& value, std::string_view union_name) {
    if (value.is_string()) return Content{value.get<std::string>()};
    if (value.is_array()) {
        auto blocks = platform::read_value<std::vector<Block>>(value);
        if (blocks) return Content{std::move(*blocks)};
    }
    return std::unexpected(
        fmt::format("data did not match any variant of untagged enum {}", union_name));
}

Json text_json(const TextBlock& block) { return Json{{"text", block.text}, {"type", "text"}}; }
Json image_json(const ImageBlock& block) {
    return Json{{"source", to_json(block.source)}, {"type", "image"}};
}

template <class Blocks>
Json blocks_json(const Blocks& blocks) {
    Json array = Json::array();
    for (const auto& block : blocks) array.push_back(to_json(block));
    return array;
}

}  // namespace

std::string_view media_type_text(ImageMediaType type) {
    return MEDIA_TYPE_TEXTS[static_cast<std::size_t>(type)];
}

std::string_view stop_reason_text(StopReason reason) {
    return STOP_REASON_TEXTS[static_cast<std::size_t>(reason)];
}

std::string ToolResultContent::as_text() const {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    std::string joined;
    bool first = true;
    for (const auto& block : std::get<std::vector<ToolResultBlock>>(value)) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            if (!first) joined += '\n';
            joined += text->text;
            first = false;
        }
    }
    return joined;
}

Json to_json(const ImageSource& source) {
    Json json{{"data", source.data},
              {"media_type", media_type_text(source.media_type)},
              {"type", source.type}};
    if (source.ref) json["ref"] = *source.ref;
    return json;
}

Json to_json(const TokenUsage& usage) {
    Json json{{"input_tokens", usage.input_tokens}, {"output_tokens", usage.output_tokens}};
    if (usage.cache_creation_input_tokens)
        json["cache_creation_input_tokens"] = *usage.cache_creation_input_tokens;
    if (usage.cache_read_input_tokens)
        json["cache_read_input_tokens"] = *usage.cache_read_input_tokens;
    return json;
}

Json to_json(StopReason reason) { return Json(stop_reason_text(reason)); }

Json to_json(const ContentBlock& block) {
    return std::visit(
        Overloaded{
            [](const TextBlock& b) { return text_json(b); },
            [](const ImageBlock& b) { return image_json(b); },
            [](const ToolUseBlock& b) {
                return Json{
                    {"id", b.id}, {"input", b.input}, {"name", b.name}, {"type", "tool_use"}};
            },
            [](const ThinkingBlock& b) {
                return Json{{"thinking", b.thinking}, {"type", "thinking"}};
            },
            [](const RedactedThinkingBlock& b) {
                return Json{{"data", b.data}, {"type", "redacted_thinking"}};
            },
        },
        block);
}

Json to_json(const ToolResultBlock& block) {
    return std::visit(Overloaded{[](const TextBlock& b) { return text_json(b); },
                                 [](const ImageBlock& b) { return image_json(b); }},
                      block);
}

Json to_json(const ToolResultContent& content) {
    if (const auto* text = std::get_if<std::string>(&content.value)) return Json(*text);
    return blocks_json(std::get<std::vector<ToolResultBlock>>(content.value));
}

Json to_json(const UserContentBlock& block) {
    return std::visit(Overloaded{
                          [](const TextBlock& b) { return text_json(b); },
                          [](const ImageBlock& b) { return image_json(b); },
                          [](const ToolResultUserBlock& b) {
                              Json json{{"content", to_json(b.content)},
                                        {"tool_use_id", b.tool_use_id},
                                        {"type", "tool_result"}};
                              if (b.is_error) json["is_error"] = true;
                              return json;
                          },
                      },
                      block);
}

Json to_json(const UserContent& content) {
    if (const auto* text = std::get_if<std::string>(&content)) return Json(*text);
    return blocks_json(std::get<std::vector<UserContentBlock>>(content));
}

Json to_json(const AssistantMessage& message) {
    Json json{{"content", blocks_json(message.content)}, {"stop_reason", nullptr}};
    if (message.stop_reason) json["stop_reason"] = to_json(*message.stop_reason);
    if (message.usage) json["usage"] = to_json(*message.usage);
    return json;
}

Json to_json(const Message& message) {
    if (const auto* user = std::get_if<UserMessage>(&message)) {
        return Json{{"content", to_json(user->content)}, {"role", "user"}};
    }
    Json json = to_json(std::get<AssistantMessage>(message));
    json["role"] = "assistant";
    return json;
}

Json to_json(const std::vector<Message>& messages) { return blocks_json(messages); }

Json to_json(const ToolSchema& schema) {
    return Json{{"description", schema.description},
                {"input_schema", schema.input_schema},
                {"name", schema.name}};
}

Json to_json(const std::vector<ToolSchema>& schemas) { return blocks_json(schemas); }

ReadResult<ImageMediaType> read_json(const Json& value, std::type_identity<ImageMediaType>) {
    return platform::read_enum<ImageMediaType>(value, MEDIA_TYPE_TEXTS);
}

ReadResult<StopReason> read_json(const Json& value, std::type_identity<StopReason>) {
    return platform::read_enum<StopReason>(value, STOP_REASON_TEXTS);
}

ReadResult<ImageSource> read_json(const Json& value, std::type_identity<ImageSource>) {
    static constexpr std::string_view FIELDS[] = {"type", "media_type", "data", "ref"};
    platform::RecordReader record(value, "struct ImageSource", FIELDS);
    ImageSource source;
    record.required("type", source.type);
    record.required("media_type", source.media_type);
    record.required("data", source.data);
    record.optional("ref", source.ref);
    return record.finish(std::move(source));
}

ReadResult<TokenUsage> read_json(const Json& value, std::type_identity<TokenUsage>) {
    static constexpr std::string_view FIELDS[] = {
        "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"};
    platform::RecordReader record(value, "struct TokenUsage", FIELDS);
    TokenUsage usage;
    record.required("input_tokens", usage.input_tokens);
    record.required("output_tokens", usage.output_tokens);
    record.optional("cache_creation_input_tokens", usage.cache_creation_input_tokens);
    record.optional("cache_read_input_tokens", usage.cache_read_input_tokens);
    return record.finish(std::move(usage));
}

ReadResult<ContentBlock> read_json(const Json& value, std::type_identity<ContentBlock>) {
    auto tag = platform::read_tag(value, "type", CONTENT_BLOCK_TAGS,
                                  "internally tagged enum ContentBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    switch (*tag) {
        case 0:
            return as_union<ContentBlock>(read_text_fields(value));
        case 1:
            return as_union<ContentBlock>(read_image_fields(value));
        case 2:
            return as_union<ContentBlock>(read_tool_use_fields(value));
        case 3:
            return as_union<ContentBlock>(read_thinking_fields(value));
        default:
            return as_union<ContentBlock>(read_redacted_thinking_fields(value));
    }
}

ReadResult<ToolResultBlock> read_json(const Json& value, std::type_identity<ToolResultBlock>) {
    auto tag = platform::read_tag(value, "type", TOOL_RESULT_BLOCK_TAGS,
                                  "internally tagged enum ToolResultBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == 0) return as_union<ToolResultBlock>(read_text_fields(value));
    return as_union<ToolResultBlock>(read_image_fields(value));
}

ReadResult<ToolResultContent> read_json(const Json& value, std::type_identity<ToolResultContent>) {
    auto content = read_text_or_blocks<decltype(ToolResultContent::value), ToolResultBlock>(
        value, "ToolResultContent");
    if (!content) return std::unexpected(std::move(content.error()));
    return ToolResultContent{std::move(*content)};
}

ReadResult<UserContentBlock> read_json(const Json& value, std::type_identity<UserContentBlock>) {
    auto tag = platform::read_tag(value, "type", USER_BLOCK_TAGS,
                                  "internally tagged enum UserContentBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == 0) return as_union<UserContentBlock>(read_text_fields(value));
    if (*tag == 1) return as_union<UserContentBlock>(read_image_fields(value));
    return as_union<UserContentBlock>(read_tool_result_fields(value));
}

ReadResult<UserContent> read_json(const Json& value, std::type_identity<UserContent>) {
    return read_text_or_blocks<UserContent, UserContentBlock>(value, "UserContent");
}

ReadResult<Message> read_json(const Json& value, std::type_identity<Message>) {
    auto role = platform::read_tag(value, "role", ROLES, "internally tagged enum Message");
    if (!role) return std::unexpected(std::move(role.error()));
    if (*role == 0) {
        static constexpr std::string_view FIELDS[] = {"content"};
        platform::RecordReader record(value, "struct User", FIELDS);
        UserMessage user;
        record.required("content", user.content);
        return as_union<Message>(record.finish(std::move(user)));
    }
    static constexpr std::string_view FIELDS[] = {"content", "stop_reason", "usage"};
    platform::RecordReader record(value, "struct Assistant", FIELDS);
    AssistantMessage assistant;
    record.required("content", assistant.content);
    record.optional("stop_reason", assistant.stop_reason);
    record.optional("usage", assistant.usage);
    return as_union<Message>(record.finish(std::move(assistant)));
}

ReadResult<ToolSchema> read_json(const Json& value, std::type_identity<ToolSchema>) {
    static constexpr std::string_view FIELDS[] = {"name", "description", "input_schema"};
    platform::RecordReader record(value, "struct ToolSchema", FIELDS);
    ToolSchema schema;
    record.required("name", schema.name);
    record.required("description", schema.description);
    record.required("input_schema", schema.input_schema);
    return record.finish(std::move(schema));
}

ReadResult<Message> read_message(const Json& value) { return platform::read_value<Message>(value); }

ReadResult<std::vector<Message>> read_messages(const Json& value) {
    return platform::read_value<std::vector<Message>>(value);
}

ReadResult<ToolSchema> read_tool_schema(const Json& value) {
    return platform::read_value<ToolSchema>(value);
}

}  // namespace ai
