/*
 * Classifies transcript messages by their content variants: user_blocks gives a user message's
 * block list, or null for string content and for non-user messages, and the three predicates look
 * at block types.
 */
#include "compaction/message_kind.h"

#include <algorithm>

namespace compaction {

namespace {

bool is_tool_result(const ai::UserContentBlock& block) {
    return std::holds_alternative<ai::ToolResultUserBlock>(block);
}

const std::vector<ai::UserContentBlock>* user_blocks(const ai::Message& message) {
    const auto* user = std::get_if<ai::UserMessage>(&message);
    if (user == nullptr) return nullptr;
    return std::get_if<std::vector<ai::UserContentBlock>>(&user->content);
}

}  // namespace

bool carries_user_input(const ai::Message& message) {
    const auto* user = std::get_if<ai::UserMessage>(&message);
    if (user == nullptr) return false;
    const auto* blocks = user_blocks(message);
    // String content counts as input; an empty block list does not, since all_of over nothing is
    // true, and is_tool_result_message rejects it too, so it is neither kind.
    return blocks == nullptr || !std::all_of(blocks->begin(), blocks->end(), is_tool_result);
}

bool is_tool_result_message(const ai::Message& message) {
    const auto* blocks = user_blocks(message);
    return blocks != nullptr && !blocks->empty() &&
           std::all_of(blocks->begin(), blocks->end(), is_tool_result);
}

bool calls_tools(const ai::Message& message) {
    const auto* assistant = std::get_if<ai::AssistantMessage>(&message);
    return assistant != nullptr &&
           std::any_of(assistant->content.begin(), assistant->content.end(),
                       [](const ai::ContentBlock& block) {
                           // One tool_use block is enough, whatever else the message holds.
                           return std::holds_alternative<ai::ToolUseBlock>(block);
                       });
}

}  // namespace compaction
