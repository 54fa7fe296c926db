// The backup.* methods: the host opens turns, lists them and rolls a workspace back
// to a turn through the workspace's checkpoint session.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::rollback {

// Answers "backup.begin-turn", "backup.list-turns" and "backup.rollback"; any other
// name -1 "unknown backup method: …". REQUIRES: a security context (the dispatcher
// answers -3 without one).
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::rollback
