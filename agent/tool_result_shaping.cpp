/*
 * Shapes tool results for the conversation history and builds the content of blocked calls.
 * make_tool_result asks summarize for a one-line replacement of a successful result, fills empty
 * content with (no output), and turns each text or image item into a history block while keeping
 * the error flag. summarize picks a rule by tool name and looks only at the first content item;
 * the render_ui and preview rules read that item as a JSON object.
 * build_blocked_tool_result_content and is_explicit_human_deny_result give the block's JSON text
 * and the check for a human denial.
 */
#include "agent/tool_result_shaping.h"

#include <fmt/format.h>

#include "platform/json_member.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/unicode.h"

namespace agent {

namespace {

using Json = nlohmann::json;

// Returns null when the content is empty or starts with an image, which turns off the text-based
// rules in summarize.
const std::string* first_text(const tools::ToolResult& result) {
    if (result.content.empty()) return nullptr;
    const auto* text = std::get_if<tools::ToolContent::Text>(&result.content.front().item);
    return text != nullptr ? &text->text : nullptr;
}

// Only objects count: arrays, scalars and parse failures give none, so e.g. "[1]" keeps its
// original text.
std::optional<Json> parse_object(std::string_view text) {
    auto parsed = platform::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The first line of an edit or write output, or none when the whole text is kept.
std::optional<std::string> edit_summary(const std::string& text) {
    std::size_t newline = text.find('\n');
    std::string_view line = std::string_view(text).substr(0, newline);
    // A trailing \r is removed only when a newline follows, so a CRLF first line reads the same as
    // an LF one.
    if (newline != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string_view first = platform::trim_white_space(line);
    // A blank first line gives a generic message even when later lines have text; e.g. "  \nmore"
    // gives write/edit: success.
    if (first.empty()) return std::string("write/edit: success");
    // The first line becomes the summary only when more text follows it. e.g. "Wrote a.txt\n"
    // trims to its own first line, so none is returned and the text stays whole.
    if (newline != std::string::npos && platform::trim_white_space_end(text) != first) {
        return std::string(first);
    }
    return std::nullopt;
}

// Any JSON object is accepted; missing fields fall back to media and unknown.
std::optional<std::string> preview_summary(std::string_view tool_name, const std::string& text) {
    auto object = parse_object(text);
    if (!object) return std::nullopt;
    return fmt::format("{}: {} ready ({})", tool_name,
                       platform::string_member_or(*object, "mediaType", "media"),
                       platform::string_member_or(*object, "fileName", "unknown"));
}

// The one-line summary that replaces a successful result's content, if any.
std::optional<std::string> summarize(std::string_view tool_name, const tools::ToolResult& result) {
    // The blank check runs first for every tool name, so e.g. a grep result of spaces becomes
    // grep: success.
    const std::string* text = first_text(result);
    if (text != nullptr) {
        std::string_view trimmed = platform::trim_white_space(*text);
        if (trimmed.empty() || trimmed == "(no output)")
            return fmt::format("{}: success", tool_name);
    }
    if ((tool_name == "edit" || tool_name == "write") && text != nullptr) {
        return edit_summary(*text);
    }
    // Also reached when the first item is an image, in which case summarize_render_ui_result
    // returns none.
    if (tool_name == "render_ui") return summarize_render_ui_result(result.content.front());
    if ((tool_name == "preview_file" || tool_name == "preview_media") && text != nullptr) {
        return preview_summary(tool_name, *text);
    }
    return std::nullopt;
}

// Any type other than png, gif or webp, including jpeg itself, is labelled Jpeg.
ai::ImageMediaType media_type_of(std::string_view text) {
    if (text == "image/png") return ai::ImageMediaType::Png;
    if (text == "image/gif") return ai::ImageMediaType::Gif;
    if (text == "image/webp") return ai::ImageMediaType::Webp;
    return ai::ImageMediaType::Jpeg;
}

// Moves the text or image data out of the item, leaving it emptied; make_tool_result reads each
// item only this once.
ai::ToolResultBlock history_block(tools::ToolContent& item) {
    if (auto* text = std::get_if<tools::ToolContent::Text>(&item.item)) {
        return ai::TextBlock{std::move(text->text)};
    }
    auto& image = std::get<tools::ToolContent::Image>(item.item);
    return ai::ImageBlock{
        ai::ImageSource{"base64", media_type_of(image.media_type), std::move(image.data), {}}};
}

}  // namespace

std::optional<std::string> summarize_render_ui_result(const tools::ToolContent& first_item) {
    const auto* text = std::get_if<tools::ToolContent::Text>(&first_item.item);
    if (text == nullptr) return std::nullopt;
    auto object = parse_object(text->text);
    if (!object) return std::nullopt;
    auto code = object->find("code");
    // A string code field is what marks a render result; without one, the original text is kept.
    if (code == object->end() || !code->is_string()) return std::nullopt;
    // The type defaults to visual, and a title that is blank after trimming is left out of the
    // summary.
    std::string type = platform::string_member_or(*object, "type", "visual");
    std::string title_text = platform::string_member_or(*object, "title", "");
    std::string_view title = platform::trim_white_space(title_text);
    if (title.empty()) return fmt::format("render_ui: {} ready", type);
    return fmt::format("render_ui: {} ready: {}", type, title);
}

ai::ToolResultUserBlock make_tool_result(std::string id, std::string_view tool_name,
                                         tools::ToolResult result) {
    // Only successful, non-empty results are summarised, so error text is passed on without a
    // summary.
    if (!result.is_error && !result.content.empty()) {
        if (auto summary = summarize(tool_name, result)) {
            result.content = {tools::ToolContent::text(std::move(*summary))};
        }
    }
    // Empty content, error or not, becomes (no output), so the history block never holds an empty
    // list.
    if (result.content.empty()) result.content = {tools::ToolContent::text("(no output)")};
    std::vector<ai::ToolResultBlock> blocks;
    blocks.reserve(result.content.size());
    for (auto& item : result.content) blocks.push_back(history_block(item));
    return ai::ToolResultUserBlock{std::move(id), ai::ToolResultContent{std::move(blocks)},
                                   result.is_error};
}

std::string build_blocked_tool_result_content(std::optional<tools::ToolBlockSource> source,
                                              std::string_view reason) {
    platform::OrderedJson content;
    content["kind"] = "tool_blocked";
    content["reason"] = reason;
    // A missing source is written as JSON null rather than left out, so the object always has the
    // same three keys.
    content["source"] =
        source ? platform::OrderedJson(tools::to_string(*source)) : platform::OrderedJson(nullptr);
    return platform::write_json(content);
}

// Only error results count. Leading white space is ignored, but the prefix must start the joined
// text.
bool is_explicit_human_deny_result(const tools::ToolResult& result) {
    if (!result.is_error) return false;
    return platform::trim_white_space(tools::joined_text(result)).starts_with("Permission denied:");
}

}  // namespace agent
