// The checkpoint session of each workspace that has needed one, for the life of the
// stdio server.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "tools/backup/backup_manager.h"

namespace cli_core {

// Keys are workspace texts compared as paths, piece by piece: "/work/ws", "/work/ws/"
// and "/work/./ws" are one workspace; ".." and links are not resolved, so
// "/work/x/../ws" is another. Entries are never removed.
//
// Thread safety: every member may be called from any thread at the same time; look-ups
// share the lock, creation holds it exclusively (so concurrent first calls for one
// workspace create exactly one session).
class CheckpointSessions {
public:
    using Create = std::function<std::expected<std::shared_ptr<tools::backup::BackupManager>,
                                               tools::backup::BackupError>(std::string_view)>;

    // Sessions made by `BackupManager::create_session`.
    CheckpointSessions();
    explicit CheckpointSessions(Create create) : create_(std::move(create)) {}

    // The workspace's session, created on first use; none (with a warning "failed to
    // create backup session: …") when creation fails, and the next call tries again.
    std::shared_ptr<tools::backup::BackupManager> ensure(std::string_view workspace);

    // The workspace's session when one exists; never creates one.
    std::shared_ptr<tools::backup::BackupManager> find(std::string_view workspace) const;

private:
    Create create_;
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<tools::backup::BackupManager>> sessions_;  // guarded
};

// The key of a workspace text: pieces between "/" without empty ones and without "."
// after the first, joined by "/", with a leading "/" kept.
std::string workspace_key(std::string_view workspace);

}  // namespace cli_core
