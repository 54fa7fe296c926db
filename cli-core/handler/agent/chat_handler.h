// "agent.chat" and "agent.start": one agent chat run end to end.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::agent {

// Resolves the provider and prompt, loads the session's history and stored summary,
// runs the SessionStart and UserPromptSubmit hooks, stores the new prompt, runs the
// agent loop while sending each of its events as an event line, adds a fallback
// reply where the run ended without one, stores the run's new messages (and the
// summary record of its compactions) and ends with "agent_end" then "done" (or
// "error"); "agent.start" then also answers with the whole conversation. A refusal
// before the run is one error reply. Every line goes into the context's output channel
// and every task it starts has ended when it returns.
void handle_chat(Request request, handler::AgentContext context);

}  // namespace cli_core::agent
