// The state that the stdio server shares with every plain request handler.
#pragma once

#include <memory>
#include <string_view>

#include "cli-core/checkpoint_sessions.h"
#include "cli-core/output_channel.h"
#include "cli-core/permission_broker.h"
#include "tools/policy/engine.h"

namespace cli_core {

// One per stdio server, copied into every plain request: copies share the objects,
// each of which synchronises itself. One-shot command-line runs have none, and the
// methods that need it answer -3.
struct SecurityContext {
    std::shared_ptr<tools::policy::PolicyEngine> policy_engine;
    std::shared_ptr<PermissionBroker> permission_broker;
    std::shared_ptr<CheckpointSessions> backups;

    // A new policy engine, a broker that sends its events into `output`, and no
    // checkpoint session yet.
    static SecurityContext create(OutputChannel output);

    // The workspace's checkpoint session, created on first use; none when it cannot be
    // created (logged).
    std::shared_ptr<tools::backup::BackupManager> ensure_backup(std::string_view workspace) const {
        return backups->ensure(workspace);
    }
};

}  // namespace cli_core
