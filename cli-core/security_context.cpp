/*
 * Builds the security state with fresh shared objects and hands the output channel to the
 * permission broker.
 */
#include "cli-core/security_context.h"

namespace cli_core {

SecurityContext SecurityContext::create(OutputChannel output) {
    return {std::make_shared<tools::policy::PolicyEngine>(),
            std::make_shared<PermissionBroker>(std::move(output)),
            std::make_shared<CheckpointSessions>()};
}

}  // namespace cli_core
