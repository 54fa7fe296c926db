// The tool_result block that the history records for one tool call: empty and chatty
// outputs of some tools become one-line summaries. Events carry the unshaped result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "tools/framework/tool_call.h"
#include "tools/framework/tool_result.h"

namespace agent {

// The history block for a call's result. Never fails.
ai::ToolResultUserBlock make_tool_result(std::string id, std::string_view tool_name,
                                         tools::ToolResult result);

// "render_ui: <type> ready[: <title>]" for a render_ui output object with a "code" text.
std::optional<std::string> summarize_render_ui_result(const tools::ToolContent& first_item);

// {"kind":"tool_blocked","reason":…,"source":…} as compact JSON, keys in that order.
std::string build_blocked_tool_result_content(std::optional<tools::ToolBlockSource> source,
                                              std::string_view reason);

// An error result whose text, trimmed, begins "Permission denied:".
bool is_explicit_human_deny_result(const tools::ToolResult& result);

}  // namespace agent
