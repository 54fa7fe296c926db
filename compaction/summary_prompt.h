// The fixed texts that ask the model for a summary, and the block that carries a
// summary in the system prompt.
#pragma once

#include <string>
#include <string_view>

namespace compaction {

// The instructions of a first summary; the transcript follows them directly.
extern const std::string_view FIRST_SUMMARY_INSTRUCTIONS;

// The prompt that asks the model to merge `new_transcript` into `existing_summary`.
std::string build_update_prompt(std::string_view existing_summary, std::string_view new_transcript);

// `base_prompt` followed by a <history_summary> block holding `summary`; the base
// prompt unchanged when the summary is blank.
std::string inject_summary_into_prompt(std::string_view base_prompt, std::string_view summary);

}  // namespace compaction
