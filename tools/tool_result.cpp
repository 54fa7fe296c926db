/*
 * Turns tool results into JSON: a visitor writes each content item as a text or image object, and
 * a result becomes its array of items plus its error flag.
 */
#include "tools/tool_result.h"

#include <nlohmann/json.hpp>

namespace tools {
namespace {

struct ContentWriter {
    nlohmann::json operator()(const ToolContent::Text& text) const {
        return {{"text", text.text}, {"type", "text"}};
    }
    nlohmann::json operator()(const ToolContent::Image& image) const {
        return {{"data", image.data}, {"media_type", image.media_type}, {"type", "image"}};
    }
};

}  // namespace

nlohmann::json to_json(const ToolContent& content) {
    return std::visit(ContentWriter{}, content.item);
}

nlohmann::json to_json(const ToolResult& result) {
    auto items = nlohmann::json::array();
    for (const auto& content : result.content) items.push_back(to_json(content));
    // "is_error" is written for every result, false included.
    return {{"content", std::move(items)}, {"is_error", result.is_error}};
}

}  // namespace tools
