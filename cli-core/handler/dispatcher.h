// The dispatcher of plain requests over the method table, and the agent route.
#pragma once

#include <string_view>

#include "cli-core/handler/method_table.h"

namespace cli_core::handler {

// True for methods beginning "agent.": they run as agent request tasks.
bool is_streaming_method(std::string_view method);
// True for exactly the thirteen plain methods that get a cancellation token.
bool is_cancellable_method(std::string_view method);

// Produces exactly one response, echoing the request's id: the profile gate, then
// "ping" and "version", the permission methods, the families by prefix, and -1
// "unknown method: …" for anything else. Never fails.
Response handle_with_profile(const MethodTable& table, Request request, HandlerContext context);

// Routes one agent request: the profile gate (refusal sent as a response line), then
// "agent.chat"/"agent.start" and "agent.compact" to their handlers; any other name, or
// a route not filled in yet, gets the agent error line -1 "unknown agent method: …".
void handle_agent_request(const MethodTable& table, Request request, AgentContext context);

}  // namespace cli_core::handler
