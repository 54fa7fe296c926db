// The part of a run's state that a compaction replaces: the history, the system prompt
// sent with every request, and the summary that stands for what was cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.h"
#include "compaction/compact.h"

namespace agent {

struct ConversationState {
    std::vector<ai::Message> history;
    std::string system_prompt;  // the base prompt with tool guidelines and summary
    // The latest summary; its covered_message_count counts messages at the front of
    // `history` (0 after an in-run compaction, whose history begins at the cut).
    std::optional<compaction::CompactionData> summary_record;
    std::uint64_t summarized_message_count = 0;
};

}  // namespace agent
