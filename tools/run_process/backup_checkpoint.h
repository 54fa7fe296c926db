// A workspace's checkpoint session in the form the process tools use it.
#pragma once

#include <memory>

#include "tools/backup/backup_manager.h"
#include "tools/run_process/workspace_checkpoint.h"

namespace tools::run_process {

// Snapshots and commits through one `BackupManager`, which the adapter shares with
// whoever else holds it (the server keeps it for later requests on the workspace).
// Thread-safe as the session is.
class BackupCheckpoint final : public WorkspaceCheckpoint {
public:
    explicit BackupCheckpoint(std::shared_ptr<backup::BackupManager> session)
        : session_(std::move(session)) {}

    std::unique_ptr<Snapshot> snapshot_workspace(const std::filesystem::path& workspace) override;

    // Fails without touching the session when `snapshot` was not made by an adapter.
    std::expected<void, std::string> commit_snapshot(const std::filesystem::path& workspace,
                                                     std::unique_ptr<Snapshot> snapshot) override;

private:
    std::shared_ptr<backup::BackupManager> session_;
};

// The adapter over `session`, or null without one.
std::shared_ptr<WorkspaceCheckpoint> checkpoint_of(std::shared_ptr<backup::BackupManager> session);

}  // namespace tools::run_process
