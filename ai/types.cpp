/*
 * Writes the conversation types as Json and reads them back. Writers build each object from its
 * fields and omit optional fields that are unset, except the assistant stop_reason, which is
 * written as null. Readers are read_json overloads that platform::read_value finds by type: a
 * tagged union first reads its tag with platform::read_tag, the tag's index picks a RecordForm for
 * that variant's fields, and as_union wraps the result. Text-or-list unions go through
 * read_text_or_blocks, and the text tables double as enum mappings, so their order must follow the
 * enum declarations.
 */
#include "ai/types.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/record_form.h"

namespace ai {

namespace {

using platform::defaulted_field;
using platform::optional_field;
using platform::required_field;

// Gathers each lambda's call operator into one type, so std::visit calls the lambda matching the
// variant's current alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// media_type_text indexes this by the enum value and read_enum maps text back to an index, so the
// order must follow ImageMediaType's declaration: Png is 1, giving "image/png".
constexpr std::array<std::string_view, 4> MEDIA_TYPE_TEXTS = {"image/jpeg", "image/png",
                                                              "image/gif", "image/webp"};
// Indexed by the StopReason value in both directions, so the order must stay EndTurn, ToolUse,
// MaxTokens, StopSequence.
constexpr std::array<std::string_view, 4> STOP_REASON_TEXTS = {"end_turn", "tool_use", "max_tokens",
                                                               "stop_sequence"};

// read_tag returns the index of the matched tag here, and that index picks the case in the
// ContentBlock reader, so adding or reordering tags means changing the switch too; the tests show
// the tags also appear in this order in the unknown-variant failure text.
constexpr std::string_view CONTENT_BLOCK_TAGS[] = {"text", "image", "tool_use", "thinking",
                                                   "redacted_thinking"};
constexpr std::string_view TOOL_RESULT_BLOCK_TAGS[] = {"text", "image"};
// Index 0 reads a text, 1 an image, and anything else a tool result in the UserContentBlock
// reader.
constexpr std::string_view USER_BLOCK_TAGS[] = {"text", "image", "tool_result"};
constexpr std::string_view ROLES[] = {"user", "assistant"};

// A read value of one variant as the union that holds it.
template <class Union, class T>
ReadResult<Union> as_union(ReadResult<T> read) {
    // A failure passes its text through unchanged, so a field error inside a variant reaches the
    // caller as written by the form.
    if (!read) return std::unexpected(std::move(read.error()));
    return Union{std::move(*read)};
}

// The fields of the block variants, read from the block's object (its tag is not a field).
constexpr platform::RecordForm TEXT_FORM{"struct Text", required_field("text", &TextBlock::text)};
constexpr platform::RecordForm IMAGE_FORM{"struct Image",
                                          required_field("source", &ImageBlock::source)};
constexpr platform::RecordForm TOOL_USE_FORM{
    "struct ToolUse", required_field("id", &ToolUseBlock::id),
    required_field("name", &ToolUseBlock::name), required_field("input", &ToolUseBlock::input)};
constexpr platform::RecordForm THINKING_FORM{"struct Thinking",
                                             required_field("thinking", &ThinkingBlock::thinking)};
// "data" may be absent and then reads as an empty string, but the tests show a null "data" still
// fails with "expected a string".
constexpr platform::RecordForm REDACTED_THINKING_FORM{
    "struct RedactedThinking", defaulted_field("data", &RedactedThinkingBlock::data)};
// An absent is_error reads as false; a null one fails, and inside a user turn that failure
// surfaces only as the UserContent union text.
constexpr platform::RecordForm TOOL_RESULT_FORM{
    "struct ToolResult", required_field("tool_use_id", &ToolResultUserBlock::tool_use_id),
    required_field("content", &ToolResultUserBlock::content),
    defaulted_field("is_error", &ToolResultUserBlock::is_error)};

// An untagged union of a text and a list of blocks: a string, or an array whose every
// element reads as a block; anything else fails with the union's own text.
template <class Content, class Block>
ReadResult<Content> read_text_or_blocks(const Json& value, std::string_view union_name) {
    // A string always takes the text branch; an array is tried as a block list, which may be
    // empty.
    if (value.is_string()) return Content{value.get<std::string>()};
    if (value.is_array()) {
        auto blocks = platform::read_value<std::vector<Block>>(value);
        // When any element fails, its error is dropped and the union's own text is returned, so a
        // caller cannot tell which element or field was wrong.
        if (blocks) return Content{std::move(*blocks)};
    }
    return std::unexpected(
        fmt::format("data did not match any variant of untagged enum {}", union_name));
}

// Shared by the three block unions, so a text or image block writes the same way whichever union
// holds it.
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
    // The enum value is used as the table index, so values must stay 0 to 3 in table order.
    return MEDIA_TYPE_TEXTS[static_cast<std::size_t>(type)];
}

std::string_view stop_reason_text(StopReason reason) {
    return STOP_REASON_TEXTS[static_cast<std::size_t>(reason)];
}

std::string ToolResultContent::as_text() const {
    // The string form is returned as is; the list form keeps only TextBlock parts.
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    std::string joined;
    bool first = true;
    for (const auto& block : std::get<std::vector<ToolResultBlock>>(value)) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            // The first flag puts a line feed only between two text parts, so an image at either
            // end or in the middle adds nothing: [text "a", image, text "b"] gives "a\nb", and
            // images alone give "".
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
    // ref is written only when present, so an absent ref has no key at all rather than a null.
    if (source.ref) json["ref"] = *source.ref;
    return json;
}

Json to_json(const TokenUsage& usage) {
    Json json{{"input_tokens", usage.input_tokens}, {"output_tokens", usage.output_tokens}};
    // The two required counters are always written and the cache counters only when set: {1, 2,
    // nullopt, 4} writes input, output and cache_read_input_tokens.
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
                // The stored input Json is placed as it is, beneath the block's own keys.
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
    // The string form stays a bare JSON string, which the reader's string branch takes back into
    // the same form.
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
                              // is_error is written only when true; a false flag leaves no key,
                              // and the defaulted field reads that absence back as false, so the
                              // round trip keeps equality.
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
    // stop_reason starts as null so the key is always present, while usage is added only when set;
    // the reader takes both a null and a missing key as unset.
    Json json{{"content", blocks_json(message.content)}, {"stop_reason", nullptr}};
    if (message.stop_reason) json["stop_reason"] = to_json(*message.stop_reason);
    if (message.usage) json["usage"] = to_json(*message.usage);
    return json;
}

Json to_json(const Message& message) {
    if (const auto* user = std::get_if<UserMessage>(&message)) {
        return Json{{"content", to_json(user->content)}, {"role", "user"}};
    }
    // The assistant writer has no role key, so it is added here to form the tagged message.
    Json json = to_json(std::get<AssistantMessage>(message));
    json["role"] = "assistant";
    return json;
}

// A message list is written as an array of tagged messages in order.
Json to_json(const std::vector<Message>& messages) { return blocks_json(messages); }

Json to_json(const ToolSchema& schema) {
    return Json{{"description", schema.description},
                {"input_schema", schema.input_schema},
                {"name", schema.name}};
}

Json to_json(const std::vector<ToolSchema>& schemas) { return blocks_json(schemas); }

ReadResult<ImageMediaType> read_json(const Json& value, std::type_identity<ImageMediaType>) {
    // The text must match a table entry exactly; the tests show "image/JPEG" fails as an unknown
    // variant.
    return platform::read_enum<ImageMediaType>(value, MEDIA_TYPE_TEXTS);
}

ReadResult<StopReason> read_json(const Json& value, std::type_identity<StopReason>) {
    return platform::read_enum<StopReason>(value, STOP_REASON_TEXTS);
}

ReadResult<ImageSource> read_json(const Json& value, std::type_identity<ImageSource>) {
    // Built once as a function-local constant; the listed order follows the struct's field order.
    static constexpr platform::RecordForm form{
        "struct ImageSource", required_field("type", &ImageSource::type),
        required_field("media_type", &ImageSource::media_type),
        required_field("data", &ImageSource::data), optional_field("ref", &ImageSource::ref)};
    return form.read(value);
}

ReadResult<TokenUsage> read_json(const Json& value, std::type_identity<TokenUsage>) {
    // The counters are u32, and the tests show negative values, values above 4294967295 and any
    // floating number fail.
    static constexpr platform::RecordForm form{
        "struct TokenUsage", required_field("input_tokens", &TokenUsage::input_tokens),
        required_field("output_tokens", &TokenUsage::output_tokens),
        optional_field("cache_creation_input_tokens", &TokenUsage::cache_creation_input_tokens),
        optional_field("cache_read_input_tokens", &TokenUsage::cache_read_input_tokens)};
    return form.read(value);
}

ReadResult<ContentBlock> read_json(const Json& value, std::type_identity<ContentBlock>) {
    // The tag is read and checked before any field, so a missing or unknown "type" fails with
    // read_tag's text and no field is read.
    auto tag = platform::read_tag(value, "type", CONTENT_BLOCK_TAGS,
                                  "internally tagged enum ContentBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    switch (*tag) {
        case 0:
            return as_union<ContentBlock>(TEXT_FORM.read(value));
        case 1:
            return as_union<ContentBlock>(IMAGE_FORM.read(value));
        case 2:
            return as_union<ContentBlock>(TOOL_USE_FORM.read(value));
        case 3:
            return as_union<ContentBlock>(THINKING_FORM.read(value));
        // Reached for the last tag, redacted_thinking, after the four cases above.
        default:
            return as_union<ContentBlock>(REDACTED_THINKING_FORM.read(value));
    }
}

ReadResult<ToolResultBlock> read_json(const Json& value, std::type_identity<ToolResultBlock>) {
    auto tag = platform::read_tag(value, "type", TOOL_RESULT_BLOCK_TAGS,
                                  "internally tagged enum ToolResultBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    // Index 0 is text; the only other tag in this list is image.
    if (*tag == 0) return as_union<ToolResultBlock>(TEXT_FORM.read(value));
    return as_union<ToolResultBlock>(IMAGE_FORM.read(value));
}

ReadResult<ToolResultContent> read_json(const Json& value, std::type_identity<ToolResultContent>) {
    // The helper builds the inner variant type of ToolResultContent, which is then wrapped in the
    // struct.
    auto content = read_text_or_blocks<decltype(ToolResultContent::value), ToolResultBlock>(
        value, "ToolResultContent");
    if (!content) return std::unexpected(std::move(content.error()));
    return ToolResultContent{std::move(*content)};
}

ReadResult<UserContentBlock> read_json(const Json& value, std::type_identity<UserContentBlock>) {
    auto tag = platform::read_tag(value, "type", USER_BLOCK_TAGS,
                                  "internally tagged enum UserContentBlock");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == 0) return as_union<UserContentBlock>(TEXT_FORM.read(value));
    if (*tag == 1) return as_union<UserContentBlock>(IMAGE_FORM.read(value));
    // The remaining index is tool_result.
    return as_union<UserContentBlock>(TOOL_RESULT_FORM.read(value));
}

ReadResult<UserContent> read_json(const Json& value, std::type_identity<UserContent>) {
    return read_text_or_blocks<UserContent, UserContentBlock>(value, "UserContent");
}

ReadResult<Message> read_json(const Json& value, std::type_identity<Message>) {
    // The role is read before any content, so the tests show a missing role failing before a
    // missing content, and a non-object failing with the Message enum text.
    auto role = platform::read_tag(value, "role", ROLES, "internally tagged enum Message");
    if (!role) return std::unexpected(std::move(role.error()));
    // stop_reason and usage are optional fields, so an absent key and a null both read as unset.
    static constexpr platform::RecordForm user_form{
        "struct User", required_field("content", &UserMessage::content)};
    static constexpr platform::RecordForm assistant_form{
        "struct Assistant", required_field("content", &AssistantMessage::content),
        optional_field("stop_reason", &AssistantMessage::stop_reason),
        optional_field("usage", &AssistantMessage::usage)};
    if (*role == 0) return as_union<Message>(user_form.read(value));
    // Any role other than index 0 is assistant, the only other entry in ROLES.
    return as_union<Message>(assistant_form.read(value));
}

ReadResult<ToolSchema> read_json(const Json& value, std::type_identity<ToolSchema>) {
    static constexpr platform::RecordForm form{
        "struct ToolSchema", required_field("name", &ToolSchema::name),
        required_field("description", &ToolSchema::description),
        required_field("input_schema", &ToolSchema::input_schema)};
    return form.read(value);
}

// Dispatches through read_value to the Message overload above; read_messages reads each list
// element the same way.
ReadResult<Message> read_message(const Json& value) { return platform::read_value<Message>(value); }

ReadResult<std::vector<Message>> read_messages(const Json& value) {
    return platform::read_value<std::vector<Message>>(value);
}

ReadResult<ToolSchema> read_tool_schema(const Json& value) {
    return platform::read_value<ToolSchema>(value);
}

}  // namespace ai
