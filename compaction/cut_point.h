// Where a compaction cuts a history: the first message that stays verbatim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/types.h"

namespace compaction {

// Walks back from the newest message until the estimated tokens reach
// `keep_recent_tokens`, then picks the nearest valid cut: a user message carrying
// input, or an assistant tool call followed by its results; forward first, then
// backward. 0 means no cut (also when the whole history is below the budget).
std::size_t find_cut_point(const std::vector<ai::Message>& history,
                           std::uint32_t keep_recent_tokens);

}  // namespace compaction
