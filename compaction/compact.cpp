/*
 * Produces a compacted conversation: old tool results are trimmed, find_cut_point picks the first
 * message kept verbatim, and the messages before it become one summary placed into the system
 * prompt. summary_before reuses the stored summary, asks for an update covering only the messages
 * it lacks, or asks for a first summary, so the summariser runs at most once per call.
 * check_threshold decides separately whether compaction is due.
 */
#include "compaction/compact.h"

#include <span>

#include "compaction/cut_point.h"
#include "compaction/summary_prompt.h"
#include "compaction/summary_transcript.h"
#include "compaction/token_estimate.h"
#include "compaction/tool_result_trim.h"
#include "platform/unicode.h"

namespace compaction {

namespace {

constexpr std::size_t SUMMARY_TOOL_RESULT_CHAR_LIMIT = 2000;

bool has_summary(const CompactionData* record) {
    return record != nullptr && !platform::is_blank(record->summary);
}

std::string render_range(const std::vector<ai::Message>& history, std::size_t from,
                         std::size_t to) {
    std::span<const ai::Message> all(history);
    return render_messages_for_summary(all.subspan(from, to - from),
                                       SUMMARY_TOOL_RESULT_CHAR_LIMIT);
}

// The summary of history[0, cut): reused, updated or written anew.
std::expected<std::string, std::string> summary_before(const std::vector<ai::Message>& history,
                                                       std::size_t cut,
                                                       const CompactionData* previous,
                                                       const CompactionConfig& config) {
    std::string prompt;
    if (has_summary(previous)) {
        // A stored summary covering at least cut messages is returned unchanged without a
        // summariser call; covered 2 and cut 2 reuse it.
        if (previous->covered_message_count >= cut) return previous->summary;
        auto covered = static_cast<std::size_t>(previous->covered_message_count);
        // Only history[covered, cut) is rendered: covered 1 and cut 2 send the existing summary
        // plus message 1 alone.
        prompt = build_update_prompt(previous->summary, render_range(history, covered, cut));
    } else {
        prompt = std::string(FIRST_SUMMARY_INSTRUCTIONS) + render_range(history, 0, cut);
    }
    return config.summarizer(std::move(prompt));
}

}  // namespace

std::expected<CompactionResult, std::string> compact(const std::vector<ai::Message>& history,
                                                     std::string_view base_prompt,
                                                     const CompactionData* previous,
                                                     const CompactionConfig& config) {
    // The cut is found on this trimmed copy but also indexes the untrimmed history that the
    // summary is rendered from.
    std::vector<ai::Message> trimmed =
        trim_old_tool_results(history, config.keep_user_turns, config.tool_result_max_bytes,
                              config.tool_result_preview_chars);
    std::size_t cut = find_cut_point(trimmed, config.keep_recent_tokens);
    CompactionResult result;
    // No cut: the summariser is not called, compacted_count stays 0, and the stored summary is
    // carried over, though a blank one is left out of the prompt.
    if (cut == 0) {
        result.summary = previous != nullptr ? previous->summary : std::string();
        result.system_prompt = has_summary(previous)
                                   ? inject_summary_into_prompt(base_prompt, previous->summary)
                                   : std::string(base_prompt);
        result.recent_messages = std::move(trimmed);
        return result;
    }
    auto summary = summary_before(history, cut, previous, config);
    if (!summary) return std::unexpected(std::move(summary.error()));
    result.system_prompt = inject_summary_into_prompt(base_prompt, *summary);
    result.recent_messages.assign(std::make_move_iterator(trimmed.begin() + cut),
                                  std::make_move_iterator(trimmed.end()));
    result.summary = std::move(*summary);
    result.compacted_count = cut;
    return result;
}

bool check_threshold(const std::vector<ai::Message>& history, const CompactionConfig& config,
                     const std::optional<ai::TokenUsage>& usage) {
    if (!config.enabled) return false;
    // The sum is unsigned 32-bit, so it wraps: 0xFFFFFFFF input tokens plus 2 cache reads count as
    // 1.
    std::uint32_t count = usage ? usage->input_tokens + usage->cache_read_input_tokens.value_or(0)
                                : estimate_history_tokens(history);
    // A reserve at or over the window gives limit 0, so any nonzero count is over; window 100 and
    // reserve 40 give 60, and 61 is over.
    std::uint32_t limit = config.reserve_tokens < config.context_window
                              ? config.context_window - config.reserve_tokens
                              : 0;
    return count > limit;
}

}  // namespace compaction
