/*
 * Shortens long tool results in the older part of a history. The text function turns an over-limit
 * text into a marker line with sizes and a short preview. The content function applies this to a
 * result that is a string or a text-only block list, leaving any result with an image alone. The
 * history function copies the whole history and finds the messages that carry user input. It then
 * trims tool results only in messages before the cut-off set by the kept user turns, so the
 * caller's history is never modified.
 */
#include "compaction/tool_result_trim.h"

#include <fmt/format.h>

#include <algorithm>

#include "compaction/message_kind.h"
#include "platform/unicode.h"

namespace compaction {

namespace {

bool holds_image(const std::vector<ai::ToolResultBlock>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](const ai::ToolResultBlock& block) {
        return std::holds_alternative<ai::ImageBlock>(block);
    });
}

// Every block must be text: callers check holds_image first, since std::get would throw on an
// image.
std::string join_texts(const std::vector<ai::ToolResultBlock>& blocks) {
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += std::get<ai::TextBlock>(blocks[i]).text;
    }
    return joined;
}

// Rebuilds the tool results of one user message; other blocks stay as they are.
void trim_message(ai::Message& message, std::size_t max_bytes, std::size_t preview_chars) {
    auto* user = std::get_if<ai::UserMessage>(&message);
    if (user == nullptr) return;
    auto* blocks = std::get_if<std::vector<ai::UserContentBlock>>(&user->content);
    if (blocks == nullptr) return;
    for (auto& block : *blocks) {
        auto* result = std::get_if<ai::ToolResultUserBlock>(&block);
        if (result == nullptr) continue;
        // Content is reassigned only when it changed, so untouched results keep their original
        // form, block list or string.
        auto [content, changed] =
            trim_tool_result_content(result->content, max_bytes, preview_chars);
        if (changed) result->content = std::move(content);
    }
}

}  // namespace

std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t max_bytes,
                                                 std::size_t preview_chars) {
    // The limit is in bytes, and a text of exactly max_bytes is kept.
    if (text.size() <= max_bytes) return std::nullopt;
    // The first count is the byte size, the second the preview size capped at it: a 10000-byte
    // text with preview 200 reports 10000 and 200.
    std::string out =
        fmt::format("[旧工具结果已裁剪]\n原始长度约 {} chars，仅保留前 {} chars 预览。",
                    text.size(), std::min(text.size(), preview_chars));
    // The preview is cut by characters and trimmed; if it ends up blank, or preview_chars is 0,
    // only the marker and sizes remain.
    std::string_view preview =
        platform::trim_white_space(platform::cut_to_chars(text, preview_chars));
    if (preview_chars > 0 && !preview.empty()) {
        out += "\n\n";
        out += preview;
    }
    return out;
}

std::pair<ai::ToolResultContent, bool> trim_tool_result_content(
    const ai::ToolResultContent& content, std::size_t max_bytes, std::size_t preview_chars) {
    if (const auto* text = std::get_if<std::string>(&content.value)) {
        auto replacement = trim_tool_result_text(*text, max_bytes, preview_chars);
        if (!replacement) return {content, false};
        return {ai::ToolResultContent{std::move(*replacement)}, true};
    }
    const auto& blocks = std::get<std::vector<ai::ToolResultBlock>>(content.value);
    // A result holding any image is never trimmed, however long its texts are.
    if (holds_image(blocks)) return {content, false};
    auto replacement = trim_tool_result_text(join_texts(blocks), max_bytes, preview_chars);
    if (!replacement) return {content, false};
    // A trimmed block list collapses to one text block holding the replacement.
    std::vector<ai::ToolResultBlock> single{ai::TextBlock{std::move(*replacement)}};
    return {ai::ToolResultContent{std::move(single)}, true};
}

std::vector<ai::Message> trim_old_tool_results(const std::vector<ai::Message>& history,
                                               std::size_t keep_user_turns, std::size_t max_bytes,
                                               std::size_t preview_chars) {
    std::vector<ai::Message> trimmed = history;
    // A zero turn count or a zero limit turns trimming off and returns the plain copy.
    if (keep_user_turns == 0 || max_bytes == 0) return trimmed;
    std::vector<std::size_t> inputs;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (carries_user_input(history[i])) inputs.push_back(i);
    }
    // When the history has no more user-input messages than the turns to keep, nothing counts as
    // old.
    if (inputs.size() <= keep_user_turns) return trimmed;
    // The boundary is the index of the keep_user_turns-th last user input: with inputs at 0, 3 and
    // 7 and two turns kept, it is 3, so only messages 0 to 2 are trimmed.
    std::size_t boundary = inputs[inputs.size() - keep_user_turns];
    for (std::size_t i = 0; i < boundary; ++i) trim_message(trimmed[i], max_bytes, preview_chars);
    return trimmed;
}

}  // namespace compaction
