/*
 * Decides whether to retry an empty final reply or extend a run's turn budget, and assembles the
 * retry. When should_retry_empty_final_reply holds, final_reply_retry_messages builds the retry
 * request, and merge_pending_final_reply_prefix later splices the dropped reply's blocks into the
 * retry's reply.
 */
#include "agent/turn_policy.h"

#include <algorithm>

#include "platform/unicode.h"

namespace agent {

const std::string_view FINAL_REPLY_PROMPT =
    "Based on the previous reasoning and tool results, provide a concise final answer to the "
    "user now. Do not output only internal reasoning.";

// The texts of all blocks are joined before the blank check. Blocks other than text and tool use
// count for neither, so a reply holding only such blocks is retried.
bool should_retry_empty_final_reply(const ai::AssistantMessage& reply, std::uint32_t retries_done) {
    if (retries_done != 0) return false;
    std::string text;
    bool calls_tools = false;
    for (const auto& block : reply.content) {
        if (const auto* t = std::get_if<ai::TextBlock>(&block)) text += t->text;
        calls_tools = calls_tools || std::holds_alternative<ai::ToolUseBlock>(block);
    }
    return platform::is_blank(text) && !calls_tools;
}

void merge_pending_final_reply_prefix(ai::AssistantMessage& reply,
                                      std::vector<ai::ContentBlock>& prefix) {
    if (prefix.empty()) return;
    // Example: prefix [A] and reply [B, C] give reply [A, B, C]. Clearing afterwards leaves the
    // moved-from prefix reliably empty.
    std::move(reply.content.begin(), reply.content.end(), std::back_inserter(prefix));
    reply.content = std::move(prefix);
    prefix.clear();
}

std::vector<ai::Message> final_reply_retry_messages(const std::vector<ai::Message>& history,
                                                    std::string_view prompt) {
    std::vector<ai::Message> messages = history;
    messages.emplace_back(ai::UserMessage{std::string(prompt)});
    return messages;
}

bool did_turn_make_progress(bool same_calls_as_last_turn,
                            const std::vector<ai::UserContentBlock>& results) {
    if (same_calls_as_last_turn) return false;
    return std::any_of(results.begin(), results.end(), [](const ai::UserContentBlock& block) {
        const auto* result = std::get_if<ai::ToolResultUserBlock>(&block);
        return result != nullptr && !result->is_error;
    });
}

// Counts every entry, so the deque's length sets the window: [true, false, true] gives 2 and
// extends.
bool should_auto_extend_turn_budget(const std::deque<bool>& progress_window) {
    return std::count(progress_window.begin(), progress_window.end(), true) >= 2;
}

}  // namespace agent
