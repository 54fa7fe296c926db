// The outcome of one tool call: output items and an error flag.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/json_reader.h"

namespace tools {

// One output item of a tool: a text or an encoded image. Tagged in JSON by "type".
struct ToolContent {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::string data;        // the encoded image
        std::string media_type;  // for example "image/png"
        bool operator==(const Image&) const = default;
    };

    std::variant<Text, Image> item;

    static ToolContent text(std::string text) { return {Text{std::move(text)}}; }
    static ToolContent image(std::string data, std::string media_type) {
        return {Image{std::move(data), std::move(media_type)}};
    }
    bool operator==(const ToolContent&) const = default;
};

// A tool never fails to its caller: a failure is a result with `is_error` set and a
// text item saying why.
struct ToolResult {
    std::vector<ToolContent> content;
    bool is_error = false;

    static ToolResult text(std::string text) {
        return {{ToolContent::text(std::move(text))}, false};
    }
    static ToolResult error(std::string text) {
        return {{ToolContent::text(std::move(text))}, true};
    }
    bool operator==(const ToolResult&) const = default;
};

// The result's text items joined with "\n" (images left out).
std::string joined_text(const ToolResult& result);

// {"text": ..., "type": "text"} or {"data": ..., "media_type": ..., "type": "image"}.
nlohmann::json to_json(const ToolContent& content);
// {"content": [...], "is_error": bool}.
nlohmann::json to_json(const ToolResult& result);

// Readers (see platform/record_reader.h), failing with the reader's standard message.
// A ToolContent is an object tagged by "type" ("text" with "text", "image" with "data"
// and "media_type"; other keys ignored) or an array of the tag and the fields in that
// order. A ToolResult is an object with "content" and an optional "is_error" (false
// when absent), or an array of one or two elements in that order.
std::expected<ToolContent, std::string> read_json(const nlohmann::json& value,
                                                  std::type_identity<ToolContent>);
std::expected<ToolResult, std::string> read_json(const nlohmann::json& value,
                                                 std::type_identity<ToolResult>);

// Refuses, at any depth, a repeat of a key that a ToolResult or ToolContent reads
// ("duplicate field `content`"); parse a text holding tool results with it, since a
// parsed value no longer shows repeats.
platform::DuplicateKeyRule reject_repeated_tool_result_keys();

}  // namespace tools
