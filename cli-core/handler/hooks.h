// The hooks.* methods: list the hooks of both hooks files with their trust and enable
// state, and record the user's trust and enable choices in the configuration.
//
// "hooks.trust" and "hooks.set-enabled" hold the process-wide configuration lock from
// their load to their save, shared with the config.* methods. Runs on the request's
// thread; hooks files are never written.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::hooks_methods {

// "hooks.list", "hooks.trust", "hooks.set-enabled"; any other name of the family is -1
// "unknown hooks method: <name>".
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::hooks_methods
