/*
 * Turns messages into the plain-text transcript a summary is written from. render_message picks
 * the user or assistant prefix, render_blocks renders each block and joins the non-empty results
 * with line feeds, and render_messages_for_summary joins the messages with blank lines, skipping
 * any that rendered to nothing. Blank text blocks are dropped, images become markers, and tool
 * inputs and results are cut to a character count.
 */
#include "compaction/summary_transcript.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "platform/json_writer.h"
#include "platform/unicode.h"

namespace compaction {

namespace {

constexpr std::size_t TOOL_INPUT_CHAR_LIMIT = 500;

// The text trimmed, or none when it is blank.
std::optional<std::string> trimmed_text(std::string_view text) {
    // Trimming before the test means whitespace-only text counts as blank.
    std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

std::optional<std::string> render_user_block(const ai::UserContentBlock& block, std::size_t limit) {
    if (const auto* text = std::get_if<ai::TextBlock>(&block)) return trimmed_text(text->text);
    if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
        return fmt::format("[image:{}]", ai::media_type_text(image->source.media_type));
    }
    // Any block that is neither text nor image is read as a tool result; it always renders, even
    // with empty content, because of its prefix.
    const auto& result = std::get<ai::ToolResultUserBlock>(block);
    std::string text = result.content.as_text();
    return fmt::format("[tool_result:{}] {}", result.tool_use_id,
                       platform::cut_to_chars(text, limit));
}

std::optional<std::string> render_assistant_block(const ai::ContentBlock& block) {
    if (const auto* text = std::get_if<ai::TextBlock>(&block)) return trimmed_text(text->text);
    // Assistant images get no media type, unlike user images.
    if (std::holds_alternative<ai::ImageBlock>(block)) return "[image]";
    if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
        std::string input = platform::write_json(use->input);
        return fmt::format("[tool_use:{}] {}", use->name,
                           platform::cut_to_chars(input, TOOL_INPUT_CHAR_LIMIT));
    }
    // Other block kinds, such as thinking, are left out of the transcript.
    return std::nullopt;
}

// The rendered blocks joined with line feeds, or none when every block gave nothing.
template <class Block, class Render>
std::optional<std::string> render_blocks(const std::vector<Block>& blocks, Render render) {
    std::vector<std::string> parts;
    for (const auto& block : blocks) {
        if (auto part = render(block)) parts.push_back(std::move(*part));
    }
    // None lets render_message drop the whole message instead of emitting a bare prefix.
    if (parts.empty()) return std::nullopt;
    return join(parts, "\n");
}

std::optional<std::string> render_message(const ai::Message& message, std::size_t limit) {
    if (const auto* user = std::get_if<ai::UserMessage>(&message)) {
        std::optional<std::string> body;
        if (const auto* text = std::get_if<std::string>(&user->content)) {
            body = trimmed_text(*text);
        } else {
            body = render_blocks(std::get<std::vector<ai::UserContentBlock>>(user->content),
                                 [limit](const auto& b) { return render_user_block(b, limit); });
        }
        if (!body) return std::nullopt;
        return "User: " + *body;
    }
    // A message that is not a user message is read as an assistant message.
    auto body = render_blocks(std::get<ai::AssistantMessage>(message).content,
                              [](const auto& b) { return render_assistant_block(b); });
    if (!body) return std::nullopt;
    return "Assistant: " + *body;
}

}  // namespace

std::string render_messages_for_summary(std::span<const ai::Message> messages,
                                        std::size_t tool_result_char_limit) {
    std::vector<std::string> rendered;
    for (const auto& message : messages) {
        if (auto text = render_message(message, tool_result_char_limit)) {
            rendered.push_back(std::move(*text));
        }
    }
    // Two rendered messages "User: a" and "Assistant: b" give "User: a", a blank line, then
    // "Assistant: b".
    return join(rendered, "\n\n");
}

}  // namespace compaction
