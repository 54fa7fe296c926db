// The weixin.* methods: the building blocks of a WeChat bot on the iLink bot API.
//
// The runtime keeps no channel state: configuration, long-poll state and batch state
// arrive in each request's params and come back in its result. Eight methods are pure,
// one replays a scripted exchange, and four make exactly one HTTP call, within the
// call's own time-out. Runs on the request's thread; nothing is shared between requests.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::weixin_methods {

// Answers every "weixin." method: a result, -2 with the failing step's text, or -1
// "unknown weixin method: <name>" for any other name of the family.
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::weixin_methods
