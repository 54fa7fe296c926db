// Small builders of transcript messages for the compaction tests.
#pragma once

#include <string>
#include <vector>

#include "ai/types.h"

namespace compaction::testing {

// A user message whose content is the plain string rather than a block list, so the estimator and
// the renderer take their string branch.
inline ai::Message user(std::string text) { return ai::UserMessage{std::move(text)}; }

// A finished assistant reply: a single text block, with both trailing fields left empty.
inline ai::Message assistant(std::string text) {
    return ai::AssistantMessage{{ai::TextBlock{std::move(text)}}, std::nullopt, std::nullopt};
}

// A tool call whose input is an empty JSON object, stopped for tool use; with the default name its
// estimate is 1 for "{}" plus 1 for "read".
inline ai::Message tool_call(std::string id, std::string name = "read") {
    return ai::AssistantMessage{
        {ai::ToolUseBlock{std::move(id), std::move(name), nlohmann::json::object()}},
        ai::StopReason::ToolUse,
        std::nullopt};
}

// The answer to a tool call, carried as a user block list holding one text result with the flag
// false.
inline ai::Message tool_result(std::string id, std::string text) {
    return ai::UserMessage{std::vector<ai::UserContentBlock>{
        ai::ToolResultUserBlock{std::move(id), ai::ToolResultContent{std::move(text)}, false}}};
}

}  // namespace compaction::testing
