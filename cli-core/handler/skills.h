// The skills.* methods: "skills.discover" lists every skill found (without contents),
// "skills.get" returns one by name with its content. No state, no lock; runs on the
// request's thread.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::skills_methods {

// Any other name of the family is -1 "unknown skills method: <name>".
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::skills_methods
