// Records that travel with one tool call through the agent loop and its hooks.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// One call that the model asked for.
struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json arguments;  // normally an object
};

// Who blocked a call.
enum class ToolBlockSource { explicit_human_deny, policy_deny };

// "explicit_human_deny" or "policy_deny", the form written in events.
std::string_view to_string(ToolBlockSource source);

// The answer of a before-tool hook for one call.
struct PreToolUseResult {
    bool blocked = false;
    std::optional<std::string> reason;
    std::optional<ToolBlockSource> block_source;
    std::optional<nlohmann::json> replacement_input;  // used instead of the call's arguments
};

}  // namespace tools
