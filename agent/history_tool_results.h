// The limits on what a turn's tool results put into the history: images are replaced by
// a note, oversized texts are saved to files with a preview kept, and the turn's total
// text is capped. Also the discovery of deferred tools from tool_search results.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/tool_map.h"
#include "ai/types.h"

namespace agent {

// Which form carries a result's single text: the plain string or a one-text-item list.
enum class TextResultMode { plain, single_item };

// The directory oversized results are saved in: "tool-results" in the user's private
// temporary directory (`platform::user_temp_dir`, whose refusal is the error), never a
// directory that another user could have made first.
[[nodiscard]] std::expected<std::filesystem::path, std::string> tool_results_dir();

// The characters of a tool_result's single text; 0 when it has none.
std::size_t text_result_char_count(const ai::UserContentBlock& block);

// Saves `text` in a new file of the results directory (created 0700 when missing) and
// replaces the block's content by a <persisted-output> note with a preview, in the form
// `mode`; when saving fails the note says why and still holds the preview.
void replace_tool_result_text(ai::UserContentBlock& block, TextResultMode mode,
                              const std::string& text);

// Applies the limits to the results of one turn (one per call, in call order). Results
// of "read" and "read_file" are never saved. Never fails.
std::vector<ai::UserContentBlock> prepare_tool_results_for_history(
    const std::vector<ai::ToolUseBlock>& tool_uses, std::vector<ai::UserContentBlock> results);

// Appends to `discovered` each deferred tool named in the "matches" of a successful
// tool_search result that is not discovered yet.
void record_discovered_deferred_tools(const std::vector<ai::ToolUseBlock>& tool_uses,
                                      const std::vector<ai::UserContentBlock>& results,
                                      const ToolMap& deferred,
                                      std::vector<std::string>& discovered);

}  // namespace agent
