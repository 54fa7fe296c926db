// The permission.* methods: answers to consent requests, holds of their timeouts,
// session grants and the auto-approve ("YOLO") mode.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::permission {

// Answers "permission.respond", "permission.set_hold", "permission.set_yolo_mode",
// "permission.grant_session" and "permission.get_yolo_mode". REQUIRES: a security
// context (the dispatcher answers -3 without one).
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::permission
