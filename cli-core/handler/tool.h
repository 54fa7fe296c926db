// The tool.* methods: the host lists the built-in tools ("tool.list") or runs one on
// its own behalf ("tool.execute"), with the runtime profile, the guard, the permission
// policy and the user's consent applied. Every request builds its own registry, so no
// two requests share a tool instance; the functions keep no state of their own.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::tool {

// Routes "tool.list" and "tool.execute"; any other name is -1 "unknown tool method: …".
Response handle_with_profile(Request request, HandlerContext context);

// "tool.execute": runs params.name with params.params (an empty object when absent).
// Refusals by the profile, the guard, the policy or the user are successful responses
// holding an error result. The policy and consent steps need `context.security`; without
// it the tool runs unasked. A request whose token fired never runs its tool: it gets
// the error result "Tool execution cancelled".
Response cmd_execute(Request request, const HandlerContext& context);

// True when a Cloud-profile ask for the call is granted without asking: "run_process"
// whose params carry no string "mode" or the mode "direct".
bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view tool_name,
                                  const nlohmann::json& tool_params);

// A successful response whose result is an error tool result holding `message`.
Response tool_result_response(std::optional<std::string> id, std::string message);

// The request's params "cwd" when it is a string, else the process's current directory
// ("." when that cannot be read).
std::string resolve_cwd(const Request& request);
// The params "workspace", "runtime_cwd" and "session_id" when each is a string.
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);
std::optional<std::string> resolve_session_id(const Request& request);

}  // namespace cli_core::handler::tool
