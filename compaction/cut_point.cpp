/*
 * Chooses where a history is cut: budget_start walks back from the newest message summing
 * estimated tokens until the budget is reached, then find_cut_point looks forward from that
 * message for a user input or an answered tool call, and failing that backward, tool calls before
 * user inputs.
 */
#include "compaction/cut_point.h"

#include <optional>

#include "compaction/message_kind.h"
#include "compaction/token_estimate.h"

namespace compaction {

namespace {

// The message at which the newest messages reach the budget, or none.
std::optional<std::size_t> budget_start(const std::vector<ai::Message>& history,
                                        std::uint32_t budget) {
    std::uint32_t total = 0;
    // A budget of 0 stops at the newest message; an empty history, or one whose total stays below
    // the budget, gives none.
    for (std::size_t i = history.size(); i-- > 0;) {
        total += estimate_message_tokens(history[i]);
        if (total >= budget) return i;
    }
    return std::nullopt;
}

bool answered_tool_call_at(const std::vector<ai::Message>& history, std::size_t i) {
    // A trailing tool call with no message after it never qualifies.
    return calls_tools(history[i]) && i + 1 < history.size() &&
           is_tool_result_message(history[i + 1]);
}

template <class Rule>
std::optional<std::size_t> last_before(std::size_t start, Rule rule) {
    for (std::size_t i = start; i-- > 0;) {
        if (rule(i)) return i;
    }
    return std::nullopt;
}

}  // namespace

std::size_t find_cut_point(const std::vector<ai::Message>& history,
                           std::uint32_t keep_recent_tokens) {
    std::optional<std::size_t> start = budget_start(history, keep_recent_tokens);
    if (!start) return 0;
    auto user_input = [&](std::size_t i) { return carries_user_input(history[i]); };
    auto tool_call = [&](std::size_t i) { return answered_tool_call_at(history, i); };
    for (std::size_t i = *start; i < history.size(); ++i) {
        if (user_input(i) || tool_call(i)) return i;
    }
    if (auto i = last_before(*start, tool_call)) return *i;
    if (auto i = last_before(*start, user_input)) return *i;
    return 0;
}

}  // namespace compaction
