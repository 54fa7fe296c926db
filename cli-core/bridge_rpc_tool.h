// Tools that a chat request declares and the host executes itself.
#pragma once

#include <memory>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "cli-core/tool_rpc_broker.h"
#include "tools/framework/tool.h"

namespace cli_core {

// The tool of one element of a chat request's "tools" array, or null when the element
// has no string "name". Its name, description, schema ("input_schema" whenever present,
// else "parameters", else an empty object schema), deferred flag, tags and prompt texts
// come from the element; a key of another JSON type than expected counts as absent.
// Each call runs nothing locally: it is one `ToolRpcBroker::request` under
// `chat_request_id`, whose result (or cancellation) is the call's result.
std::shared_ptr<tools::Tool> build_bridge_rpc_tool(const nlohmann::json& declaration,
                                                   std::optional<std::string> chat_request_id,
                                                   ToolRpcBroker broker);

// Checks the declarations of a chat request's "tools" array before any tool is built:
// a model refuses a whole request over one bad declaration, so a tool with an empty
// name, a name declared before, or a schema ("input_schema", else "parameters") that
// is not a JSON object is refused here, with a text that names the element and the
// tool. Elements that yield no tool (no string "name") are not looked at.
[[nodiscard]] std::expected<void, std::string> check_host_tool_declarations(
    const nlohmann::json& declarations);

}  // namespace cli_core
