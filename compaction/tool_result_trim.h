// Shortening of long tool results in the older part of a history, so that a compaction
// keeps the recent messages small without touching the last user turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/types.h"

namespace compaction {

// A copy of `history` in which the tool results of user messages before the
// `keep_user_turns`-th last user input message are trimmed when longer than
// `max_bytes`. Assistant messages and the recent part are copied unchanged.
std::vector<ai::Message> trim_old_tool_results(const std::vector<ai::Message>& history,
                                               std::size_t keep_user_turns, std::size_t max_bytes,
                                               std::size_t preview_chars);

// The trimmed content and whether it changed. Content holding an image never changes;
// a block list is joined with line feeds and becomes a single text block.
std::pair<ai::ToolResultContent, bool> trim_tool_result_content(
    const ai::ToolResultContent& content, std::size_t max_bytes, std::size_t preview_chars);

// The replacement of a text longer than `max_bytes` bytes: a marker line, the sizes,
// and the first `preview_chars` characters (trimmed) when they are not blank. None
// when the text is within the limit.
std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t max_bytes,
                                                 std::size_t preview_chars);

}  // namespace compaction
