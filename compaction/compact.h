// Compaction of a long history: the older messages are replaced by a summary that the
// model writes, carried in the system prompt from then on.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"

namespace compaction {

// Turns a prompt into a summary text, or fails with an error text. Copies share the
// callable's state; it may be called from any thread and blocks until it is done (a
// summariser that must stop with a request observes that request's token itself).
using Summarizer = std::function<std::expected<std::string, std::string>(std::string prompt)>;

// A conversation's stored summary: `summary` stands for the first
// `covered_message_count` messages of the history it goes with.
struct CompactionData {
    std::string summary;
    std::uint64_t covered_message_count = 0;
    std::optional<std::string> updated_at;
    bool operator==(const CompactionData&) const = default;
};

// The settings of one compaction.
struct CompactionConfig {
    Summarizer summarizer;
    std::uint64_t keep_user_turns = 2;  // tool results of the last user turns stay whole
    std::uint64_t tool_result_max_bytes = 4000;
    std::uint64_t tool_result_preview_chars = 200;
    std::uint32_t context_window = 0;  // read by check_threshold only
    std::uint32_t reserve_tokens = 0;  // read by check_threshold only
    std::uint32_t keep_recent_tokens = 0;
    bool enabled = true;  // read by check_threshold only
};

struct CompactionResult {
    std::string system_prompt;                 // the base prompt with the summary injected
    std::vector<ai::Message> recent_messages;  // kept after the cut, old tool results trimmed
    std::string summary;                       // empty when there is none
    std::uint64_t compacted_count = 0;         // messages before the cut; 0: nothing cut
};

// Trims old tool results, finds the cut and obtains a summary of the messages before
// it: the stored one when it already covers them, an update of it, or a first summary.
// The summariser is called at most once; its error is the only failure, returned as it
// came. `previous` may be null; a blank stored summary counts as none.
[[nodiscard]] std::expected<CompactionResult, std::string> compact(
    const std::vector<ai::Message>& history, std::string_view base_prompt,
    const CompactionData* previous, const CompactionConfig& config);

// Whether the history is over the window less the reserve: counted by the reply's
// usage (input plus cache reads) when given, else by estimates. False when disabled.
bool check_threshold(const std::vector<ai::Message>& history, const CompactionConfig& config,
                     const std::optional<ai::TokenUsage>& usage);

}  // namespace compaction
