/*
 * Converts tool results and content items to and from JSON. Writing goes through a visitor on the
 * content variant. Reading accepts either an object tagged by "type" or an array holding the tag
 * followed by the fields. Both forms meet in read_content_fields, which picks the field reader by
 * the tag's index in content_kinds. A separate duplicate-key rule catches repeats that a parsed
 * value can no longer show.
 */
#include "tools/framework/tool_result.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "platform/record_reader.h"

namespace tools {
namespace {

// Each alternative of the variant gets its own object, with "type" set to the same names that
// content_kinds reads back.
struct ContentWriter {
    nlohmann::json operator()(const ToolContent::Text& text) const {
        return {{"text", text.text}, {"type", "text"}};
    }
    nlohmann::json operator()(const ToolContent::Image& image) const {
        return {{"data", image.data}, {"media_type", image.media_type}, {"type", "image"}};
    }
};

// The order matters: read_variant and read_tag return an index into this array, and
// read_content_fields treats 0 as text and any other index as image.
constexpr std::array<std::string_view, 2> content_kinds = {"text", "image"};
constexpr std::array<std::string_view, 1> text_fields = {"text"};
constexpr std::array<std::string_view, 2> image_fields = {"data", "media_type"};
constexpr std::array<std::string_view, 2> result_fields = {"content", "is_error"};

// The fields of one kind of content, read from `fields`: the tagged object itself, or
// the elements of the array form after the tag.
platform::ReadResult<ToolContent> read_content_fields(std::size_t kind,
                                                      const nlohmann::json& fields) {
    // Each branch names the record in its errors and lists its own field names, so the reader
    // checks exactly the fields of that kind of content.
    if (kind == 0) {
        platform::RecordReader record(fields, "struct variant ToolContent::Text", text_fields);
        ToolContent::Text text;
        record.required("text", text.text);
        auto read = record.finish(std::move(text));
        if (!read) return std::unexpected(std::move(read.error()));
        return ToolContent{std::move(*read)};
    }
    platform::RecordReader record(fields, "struct variant ToolContent::Image", image_fields);
    ToolContent::Image image;
    record.required("data", image.data);
    record.required("media_type", image.media_type);
    auto read = record.finish(std::move(image));
    if (!read) return std::unexpected(std::move(read.error()));
    return ToolContent{std::move(*read)};
}

// The array form: the tag first, then the fields in order.
platform::ReadResult<ToolContent> read_content_array(const nlohmann::json& value) {
    // An empty array has no tag, so it fails as a missing "type" field.
    if (value.empty()) return std::unexpected(platform::missing_field_message("type"));
    if (!value[0].is_string()) {
        return std::unexpected(platform::invalid_type_message(value[0], "variant identifier"));
    }
    const auto kind = platform::read_variant(value[0], content_kinds);
    if (!kind) return std::unexpected(kind.error());
    // The fields are copied into a new array without the tag, so ["text", "hi"] hands ["hi"] to
    // the text reader.
    const nlohmann::json fields(value.begin() + 1, value.end());
    return read_content_fields(*kind, fields);
}

}  // namespace

std::expected<ToolContent, std::string> read_json(const nlohmann::json& value,
                                                  std::type_identity<ToolContent>) {
    // An array takes the positional form; any other value goes to read_tag, whose error is
    // returned unchanged.
    if (value.is_array()) return read_content_array(value);
    const auto kind =
        platform::read_tag(value, "type", content_kinds, "internally tagged enum ToolContent");
    if (!kind) return std::unexpected(kind.error());
    return read_content_fields(*kind, value);
}

std::expected<ToolResult, std::string> read_json(const nlohmann::json& value,
                                                 std::type_identity<ToolResult>) {
    platform::RecordReader record(value, "struct ToolResult", result_fields);
    ToolResult result;
    record.required("content", result.content);
    record.defaulted("is_error", result.is_error);
    return record.finish(std::move(result));
}

platform::DuplicateKeyRule reject_repeated_tool_result_keys() {
    // The first argument is ignored, so a listed key is refused wherever it repeats, while keys
    // outside the list may repeat freely.
    return [](std::size_t, std::string_view key) {
        constexpr std::string_view listed[] = {"content", "is_error", "type",
                                               "text",    "data",     "media_type"};
        return std::ranges::find(listed, key) != std::end(listed);
    };
}

// A separator goes only between text items: the texts "a", an image and "b" join to "a\nb", and a
// result with no text items gives an empty string.
std::string joined_text(const ToolResult& result) {
    std::string text;
    bool first = true;
    for (const auto& content : result.content) {
        const auto* item = std::get_if<ToolContent::Text>(&content.item);
        if (item == nullptr) continue;
        if (!first) text += '\n';
        text += item->text;
        first = false;
    }
    return text;
}

nlohmann::json to_json(const ToolContent& content) {
    return std::visit(ContentWriter{}, content.item);
}

nlohmann::json to_json(const ToolResult& result) {
    auto items = nlohmann::json::array();
    for (const auto& content : result.content) items.push_back(to_json(content));
    return {{"content", std::move(items)}, {"is_error", result.is_error}};
}

}  // namespace tools
