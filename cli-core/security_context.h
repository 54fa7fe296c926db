// The state that the stdio server shares with every plain request handler.
#pragma once

#include <memory>

#include "tools/policy/engine.h"

namespace cli_core {

// One per stdio server, copied into every plain request (copies share the objects).
// One-shot command-line runs have none, and the methods that need it answer -3.
// The permission policy, the consent broker and the checkpoint sessions per workspace
// join it as their components are built.
struct SecurityContext {
    std::shared_ptr<tools::policy::PolicyEngine> policy_engine;
};

}  // namespace cli_core
