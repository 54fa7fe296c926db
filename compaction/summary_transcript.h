// The plain-text transcript of older messages that a summary is written from.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "ai/types.h"

namespace compaction {

// Renders each message as "User: …" or "Assistant: …" (thinking left out, tool inputs
// cut to 500 characters, tool results to `tool_result_char_limit`), drops messages that
// render to nothing, and joins the rest with a blank line.
std::string render_messages_for_summary(std::span<const ai::Message> messages,
                                        std::size_t tool_result_char_limit);

}  // namespace compaction
