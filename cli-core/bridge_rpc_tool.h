// Tools that a chat request declares and the host executes itself.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "cli-core/tool_rpc_broker.h"
#include "tools/tool.h"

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

}  // namespace cli_core
