// Two policies that decide whether a run goes on: the one retry of a reply that has
// neither text nor tool calls, and the extension of the turn budget for a run that is
// still making progress.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"

namespace agent {

// Sent after the history in the retry turn; never stored in it.
extern const std::string_view FINAL_REPLY_PROMPT;

// A reply without visible text and without tool calls, when no retry was made yet.
bool should_retry_empty_final_reply(const ai::AssistantMessage& reply, std::uint32_t retries_done);

// Puts the blocks of the dropped empty reply in front of the retry's reply and empties
// `prefix`; nothing when `prefix` is empty.
void merge_pending_final_reply_prefix(ai::AssistantMessage& reply,
                                      std::vector<ai::ContentBlock>& prefix);

// A copy of `history` followed by the prompt as a plain user text.
std::vector<ai::Message> final_reply_retry_messages(const std::vector<ai::Message>& history,
                                                    std::string_view prompt);

// A tool turn made progress when it did not repeat the previous turn's calls and at
// least one of its results succeeded.
bool did_turn_make_progress(bool same_calls_as_last_turn,
                            const std::vector<ai::UserContentBlock>& results);

// At least two of the last three tool turns made progress.
bool should_auto_extend_turn_budget(const std::deque<bool>& progress_window);

}  // namespace agent
