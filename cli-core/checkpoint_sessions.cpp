/*
 * Keeps one backup session per workspace, keyed by a normalised path so that different spellings
 * of one workspace share a session. ensure creates the session on first use under a reader-writer
 * lock; find only looks one up and never creates.
 */
#include "cli-core/checkpoint_sessions.h"

#include <mutex>

#include "platform/log.h"

namespace cli_core {

// Drops empty pieces, and "." pieces everywhere but the start, while keeping a leading slash:
// "/a//b/./c/" gives "/a/b/c" and "./a" stays "./a". ".." is not resolved. The loop runs through
// start == size so the last piece is read.
std::string workspace_key(std::string_view workspace) {
    std::string key = workspace.starts_with('/') ? "/" : "";
    bool first = true;
    std::size_t start = 0;
    while (start <= workspace.size()) {
        const std::size_t end = std::min(workspace.find('/', start), workspace.size());
        const std::string_view piece = workspace.substr(start, end - start);
        const bool leading = start == 0;
        if (!piece.empty() && !(piece == "." && !leading)) {
            if (!first) key += '/';
            key += piece;
            first = false;
        }
        start = end + 1;
    }
    return key;
}

CheckpointSessions::CheckpointSessions() : create_(tools::backup::BackupManager::create_session) {}

std::shared_ptr<tools::backup::BackupManager> CheckpointSessions::ensure(
    std::string_view workspace) {
    const std::string key = workspace_key(workspace);
    {
        // Hits take only the shared lock, so lookups of existing sessions run concurrently.
        std::shared_lock lock(mutex_);
        if (const auto found = sessions_.find(key); found != sessions_.end()) return found->second;
    }
    std::unique_lock lock(mutex_);
    // Checked again under the exclusive lock: another thread may have created the session between
    // the two locks, and without this recheck one key could get two sessions.
    if (const auto found = sessions_.find(key); found != sessions_.end()) return found->second;
    auto created = create_(workspace);
    // On failure nothing is stored, so the next ensure for this workspace tries again.
    if (!created) {
        platform::log_event(platform::LogLevel::warn, "cli_core::security",
                            "failed to create backup session: " + created.error().text);
        return nullptr;
    }
    // The session is created from the workspace as given but stored under the normalised key.
    sessions_.emplace(key, *created);
    return *created;
}

std::shared_ptr<tools::backup::BackupManager> CheckpointSessions::find(
    std::string_view workspace) const {
    std::shared_lock lock(mutex_);
    const auto found = sessions_.find(workspace_key(workspace));
    return found == sessions_.end() ? nullptr : found->second;
}

}  // namespace cli_core
