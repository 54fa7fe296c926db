// Tool calls that a model printed into its reply text instead of returning them as
// structured calls: markup blocks in a hash style or in an invoke/parameter tag style.
// Also the canonical text of a reply's tool calls, compared from turn to turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"

namespace agent {

// When the reply holds no tool_use block, replaces each markup block of its text from
// which calls can be parsed by those calls (with generated ids) and sets the stop
// reason to "tool_use"; otherwise returns the reply unchanged.
ai::AssistantMessage normalize_assistant_tool_calls(ai::AssistantMessage reply);

// The calls parsed from the inside of one markup block; empty when it does not follow
// one notation exactly.
std::vector<ai::ContentBlock> parse_fallback_tool_uses(std::string_view inside);

// A printed argument value: JSON when it looks like JSON and parses, else the text.
nlohmann::json parse_fallback_tool_value(std::string_view raw);

// Replaces &quot; &apos; &lt; &gt; and, last, &amp;.
std::string decode_tool_call_text(std::string_view text);

// "fallback_tool_use_N", N counting from 1 for the whole process.
std::string create_fallback_tool_use_id();

// The compact JSON array of {"input", "name"} of the reply's tool_use blocks, in order.
std::string build_tool_call_signature(const std::vector<ai::ContentBlock>& blocks);

}  // namespace agent
