#include "ai/types.h"

#include <array>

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

// Reads the fields of a record in declaration order: a present field that does not
// read fails at once; a missing required field is remembered and reported after the
// others were checked, as a field-by-field reader does.
class FieldReader {
public:
    explicit FieldReader(const Json& object) : object_(object) {}

    // The member `key`, or nullptr; a missing required member is remembered.
    const Json* required(std::string_view key) {
        const Json* member = find_member(object_, key, false);
        if (!member && !missing_) missing_ = std::string(key);
        return member;
    }
    const Json* optional(std::string_view key) { return find_member(object_, key, true); }

    // The failure text once all fields were visited, or nullopt.
    std::optional<std::string> missing() const {
        if (missing_) return missing_field(*missing_);
        return std::nullopt;
    }

private:
    const Json& object_;
    std::optional<std::string> missing_;
};

ReadResult<ImageMediaType> read_media_type(const Json& value) {
    return platform::read_enum<ImageMediaType>(value, MEDIA_TYPE_TEXTS);
}

ReadResult<StopReason> read_stop_reason(const Json& value) {
    return platform::read_enum<StopReason>(value, STOP_REASON_TEXTS);
}

ReadResult<ImageSource> read_image_source(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ImageSource"));
    FieldReader fields(value);
    ImageSource source;
    if (const Json* type = fields.required("type")) AI_READ(source.type, read_string(*type));
    if (const Json* media = fields.required("media_type"))
        AI_READ(source.media_type, read_media_type(*media));
    if (const Json* data = fields.required("data")) AI_READ(source.data, read_string(*data));
    if (const Json* ref = fields.optional("ref")) AI_READ(source.ref, read_string(*ref));
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return source;
}

ReadResult<TokenUsage> read_usage(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct TokenUsage"));
    FieldReader fields(value);
    TokenUsage usage;
    if (const Json* n = fields.required("input_tokens")) AI_READ(usage.input_tokens, read_u32(*n));
    if (const Json* n = fields.required("output_tokens"))
        AI_READ(usage.output_tokens, read_u32(*n));
    if (const Json* n = fields.optional("cache_creation_input_tokens")) {
        AI_READ(usage.cache_creation_input_tokens, read_u32(*n));
    }
    if (const Json* n = fields.optional("cache_read_input_tokens")) {
        AI_READ(usage.cache_read_input_tokens, read_u32(*n));
    }
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return usage;
}

constexpr std::string_view CONTENT_BLOCK_TAGS[] = {"text", "image", "tool_use", "thinking",
                                                   "redacted_thinking"};
constexpr std::string_view TOOL_RESULT_BLOCK_TAGS[] = {"text", "image"};
constexpr std::string_view USER_BLOCK_TAGS[] = {"text", "image", "tool_result"};
constexpr std::string_view ROLES[] = {"user", "assistant"};

ReadResult<TextBlock> read_text_block(const Json& object) {
    FieldReader fields(object);
    TextBlock block;
    if (const Json* text = fields.required("text")) AI_READ(block.text, read_string(*text));
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return block;
}

ReadResult<ImageBlock> read_image_block(const Json& object) {
    FieldReader fields(object);
    ImageBlock block;
    if (const Json* source = fields.required("source"))
        AI_READ(block.source, read_image_source(*source));
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return block;
}

ReadResult<ToolUseBlock> read_tool_use_block(const Json& object) {
    FieldReader fields(object);
    ToolUseBlock block;
    if (const Json* id = fields.required("id")) AI_READ(block.id, read_string(*id));
    if (const Json* name = fields.required("name")) AI_READ(block.name, read_string(*name));
    if (const Json* input = fields.required("input")) block.input = *input;
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return block;
}

ReadResult<ContentBlock> read_content_block(const Json& value) {
    auto tag = platform::read_tag(value, "type", CONTENT_BLOCK_TAGS,
                                  "internally tagged enum ContentBlock");
    if (!tag) return std::unexpected(tag.error());
    switch (*tag) {
        case 0:
            return read_text_block(value);
        case 1:
            return read_image_block(value);
        case 2:
            return read_tool_use_block(value);
        case 3: {
            FieldReader fields(value);
            ThinkingBlock block;
            if (const Json* text = fields.required("thinking"))
                AI_READ(block.thinking, read_string(*text));
            if (auto missing = fields.missing()) return std::unexpected(*missing);
            return block;
        }
        default: {
            RedactedThinkingBlock block;
            if (const Json* data = find_member(value, "data", false))
                AI_READ(block.data, read_string(*data));
            return block;
        }
    }
}

ReadResult<ToolResultBlock> read_tool_result_block(const Json& value) {
    auto tag = platform::read_tag(value, "type", TOOL_RESULT_BLOCK_TAGS,
                                  "internally tagged enum ToolResultBlock");
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return read_text_block(value);
    return read_image_block(value);
}

// An untagged union of a text and a list of blocks read by `read_block`.
template <class Content, class ReadBlock>
ReadResult<Content> read_text_or_blocks(const Json& value, ReadBlock read_block,
                                        std::string_view union_name) {
    if (value.is_string()) return Content{value.get<std::string>()};
    if (value.is_array()) {
        std::vector<std::decay_t<decltype(*read_block(value))>> blocks;
        blocks.reserve(value.size());
        bool all_read = true;
        for (const Json& element : value) {
            auto block = read_block(element);
            if (!block) {
                all_read = false;
                break;
            }
            blocks.push_back(std::move(*block));
        }
        if (all_read) return Content{std::move(blocks)};
    }
    return std::unexpected(
        fmt::format("data did not match any variant of untagged enum {}", union_name));
}

ReadResult<ToolResultContent> read_tool_result_content(const Json& value) {
    auto content = read_text_or_blocks<decltype(ToolResultContent::value)>(
        value, read_tool_result_block, "ToolResultContent");
    if (!content) return std::unexpected(content.error());
    return ToolResultContent{std::move(*content)};
}

ReadResult<UserContentBlock> read_user_block(const Json& value) {
    auto tag = platform::read_tag(value, "type", USER_BLOCK_TAGS,
                                  "internally tagged enum UserContentBlock");
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 0) return read_text_block(value);
    if (*tag == 1) return read_image_block(value);
    FieldReader fields(value);
    ToolResultUserBlock block;
    if (const Json* id = fields.required("tool_use_id"))
        AI_READ(block.tool_use_id, read_string(*id));
    if (const Json* content = fields.required("content")) {
        AI_READ(block.content, read_tool_result_content(*content));
    }
    if (const Json* is_error = find_member(value, "is_error", false))
        AI_READ(block.is_error, read_bool(*is_error));
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return block;
}

ReadResult<AssistantMessage> read_assistant(const Json& value) {
    FieldReader fields(value);
    AssistantMessage message;
    if (const Json* content = fields.required("content")) {
        if (!content->is_array()) return std::unexpected(invalid_type(*content, "a sequence"));
        message.content.reserve(content->size());
        for (const Json& element : *content) {
            auto block = read_content_block(element);
            if (!block) return std::unexpected(block.error());
            message.content.push_back(std::move(*block));
        }
    }
    if (const Json* stop = fields.optional("stop_reason"))
        AI_READ(message.stop_reason, read_stop_reason(*stop));
    if (const Json* usage = fields.optional("usage")) AI_READ(message.usage, read_usage(*usage));
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return message;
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

ReadResult<Message> read_message(const Json& value) {
    auto role = platform::read_tag(value, "role", ROLES, "internally tagged enum Message");
    if (!role) return std::unexpected(role.error());
    if (*role == 1) {
        auto assistant = read_assistant(value);
        if (!assistant) return std::unexpected(assistant.error());
        return Message{std::move(*assistant)};
    }
    const Json* content = find_member(value, "content", false);
    if (!content) return std::unexpected(missing_field("content"));
    auto user = read_text_or_blocks<UserContent>(*content, read_user_block, "UserContent");
    if (!user) return std::unexpected(user.error());
    return Message{UserMessage{std::move(*user)}};
}

ReadResult<std::vector<Message>> read_messages(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<Message> messages;
    messages.reserve(value.size());
    for (const Json& element : value) {
        auto message = read_message(element);
        if (!message) return std::unexpected(message.error());
        messages.push_back(std::move(*message));
    }
    return messages;
}

ReadResult<ToolSchema> read_tool_schema(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct ToolSchema"));
    FieldReader fields(value);
    ToolSchema schema;
    if (const Json* name = fields.required("name")) AI_READ(schema.name, read_string(*name));
    if (const Json* description = fields.required("description")) {
        AI_READ(schema.description, read_string(*description));
    }
    if (const Json* input = fields.required("input_schema")) schema.input_schema = *input;
    if (auto missing = fields.missing()) return std::unexpected(*missing);
    return schema;
}

}  // namespace ai
