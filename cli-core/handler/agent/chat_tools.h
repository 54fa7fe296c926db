// The tool list of one chat run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli-core/handler/profile.h"
#include "cli-core/tool_rpc_broker.h"
#include "tools/framework/tool.h"

namespace cli_core::agent {

using ChatTools = std::vector<std::shared_ptr<const tools::Tool>>;

// The built-in tools a chat offers, each working from `cwd`, in their fixed order.
ChatTools builtin_chat_tools(const std::string& cwd);

// The host-declared tools of a "tools" array (a declaration without a name is skipped),
// each call answered by the host through `broker` under the chat's request id.
ChatTools host_declared_tools(const nlohmann::json& declarations,
                              const std::optional<std::string>& chat_request_id,
                              const ToolRpcBroker& broker);

// What the run offers: the host's tools when `declarations` is an array, else the
// built-in ones; only those the profile admits, each behind the profile's guard.
ChatTools chat_tools(const nlohmann::json* declarations,
                     const std::optional<std::string>& chat_request_id,
                     const ToolRpcBroker& broker, RuntimeProfile profile, const std::string& cwd,
                     const std::optional<std::string>& workspace);

}  // namespace cli_core::agent
