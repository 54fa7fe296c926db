// The classes of transcript messages that compaction decides by.
#pragma once

#include "ai/types.h"

namespace compaction {

// A user message with plain text, or with at least one block that is not a tool result.
bool carries_user_input(const ai::Message& message);

// A user message whose block list is not empty and holds only tool results.
bool is_tool_result_message(const ai::Message& message);

// An assistant message with at least one tool_use block.
bool calls_tools(const ai::Message& message);

}  // namespace compaction
