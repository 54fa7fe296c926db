// The "temporal." family: temporal.resolve.
#pragma once

#include "cli-core/protocol.h"

namespace cli_core::handler::temporal {

// Answers one request of the family. Keeps no state; safe from any thread.
Response handle(Request request);

}  // namespace cli_core::handler::temporal
