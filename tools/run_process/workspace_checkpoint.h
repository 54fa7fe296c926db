// What a process tool needs of a workspace's checkpoint session: a snapshot of the
// tracked files before a run, and a commit after it that records what the run
// changed in the turn that was current at snapshot time.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tools::run_process {

// Thread-safe: the calls of a turn may overlap. The session does its own locking.
class WorkspaceCheckpoint {
public:
    // What a snapshot carries from before a run to its commit; opaque to the tools.
    // Dropping one without a commit removes nothing from disk.
    class Snapshot {
    public:
        virtual ~Snapshot() = default;
    };

    virtual ~WorkspaceCheckpoint() = default;

    // Null when there is no current turn or the snapshot could not be taken.
    virtual std::unique_ptr<Snapshot> snapshot_workspace(const std::filesystem::path& workspace) = 0;

    // Records the changes since `snapshot`; the error text is for the log.
    virtual std::expected<void, std::string> commit_snapshot(const std::filesystem::path& workspace,
                                                             std::unique_ptr<Snapshot> snapshot) = 0;
};

}  // namespace tools::run_process
