// The handlers of every component, put into the protocol's method table.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli {

// The table that both the stdio server and one-shot runs use. Each component that
// answers a method family puts its handler in here.
cli_core::handler::MethodTable build_method_table();

}  // namespace cli
