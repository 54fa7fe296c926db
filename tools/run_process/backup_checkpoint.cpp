/*
 * Adapts a shared `backup::BackupManager` to the `WorkspaceCheckpoint` interface.
 * `snapshot_workspace` wraps the session's snapshot in a private `BackupSnapshot`, and
 * `commit_snapshot` unwraps it again before handing it back to the session together with the
 * workspace. `checkpoint_of` builds the adapter, or gives null when there is no session.
 */
#include "tools/run_process/backup_checkpoint.h"

namespace tools::run_process {
namespace {

class BackupSnapshot final : public WorkspaceCheckpoint::Snapshot {
public:
    explicit BackupSnapshot(backup::WorkspaceSnapshot snapshot) : snapshot(std::move(snapshot)) {}

    backup::WorkspaceSnapshot snapshot;
};

}  // namespace

std::unique_ptr<WorkspaceCheckpoint::Snapshot> BackupCheckpoint::snapshot_workspace(
    const std::filesystem::path& workspace) {
    std::optional<backup::WorkspaceSnapshot> snapshot = session_->snapshot_workspace(workspace);
    // A session that yields no snapshot gives a null snapshot rather than an error text.
    if (!snapshot) return nullptr;
    return std::make_unique<BackupSnapshot>(std::move(*snapshot));
}

std::expected<void, std::string> BackupCheckpoint::commit_snapshot(
    const std::filesystem::path& workspace, std::unique_ptr<Snapshot> snapshot) {
    // The cast is the only check on origin: any `BackupSnapshot` passes, while other snapshot
    // types fail before the session is called.
    const auto* taken = dynamic_cast<const BackupSnapshot*>(snapshot.get());
    if (taken == nullptr) return std::unexpected(std::string("not a snapshot of this session"));
    if (auto committed = session_->commit_snapshot(taken->snapshot, workspace); !committed)
        return std::unexpected(std::move(committed.error().text));
    return {};
}

std::shared_ptr<WorkspaceCheckpoint> checkpoint_of(std::shared_ptr<backup::BackupManager> session) {
    if (!session) return nullptr;
    return std::make_shared<BackupCheckpoint>(std::move(session));
}

}  // namespace tools::run_process
