/*
 * Helpers that a deletion request runs against the tombstone directory, through a
 * SessionDeleteController, before processing starts: cleaning the requested ids, finding a
 * tombstone that already covers one of them, and resetting a tombstone that gave up. Each call
 * reads the disk afresh.
 */
#include "session/delete_states.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/unicode.h"

namespace session {

std::vector<std::string> normalize_session_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> normalized;
    for (const std::string& id : ids) {
        const std::string_view trimmed = platform::trim_white_space(id);
        // Ids are compared in trimmed form, so " a" and "a" count as one id; each check is a
        // linear search of the ids kept so far.
        if (trimmed.empty() ||
            std::find(normalized.begin(), normalized.end(), trimmed) != normalized.end()) {
            continue;
        }
        normalized.emplace_back(trimmed);
    }
    return normalized;
}

std::expected<std::optional<SessionDeleteTombstone>, DeleteError> find_existing_tombstone(
    const SessionDeleteController& controller, const std::vector<std::string>& ids) {
    auto tombstones = controller.read_tombstones();
    if (!tombstones) return std::unexpected(std::move(tombstones.error()));
    // read_tombstones skips damaged files, so a request that names only their sessions finds
    // nothing here.
    for (SessionDeleteTombstone& tombstone : *tombstones) {
        for (const std::string& id : tombstone.session_ids) {
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                return std::optional<SessionDeleteTombstone>(std::move(tombstone));
            }
        }
    }
    return std::optional<SessionDeleteTombstone>();
}

std::expected<void, DeleteError> rearm(const SessionDeleteController& controller,
                                       SessionDeleteTombstone& tombstone) {
    tombstone.retry_count = 0;
    tombstone.last_error.reset();
    tombstone.next_retry_at.reset();
    tombstone.purged_at.reset();
    // Starts as SecondaryPending and is raised to Pending at the first transcript or compaction
    // path that exists; lstat counts a link or any other entry there as existing.
    tombstone.state = SessionDeleteState::SecondaryPending;
    for (const std::string& id : tombstone.session_ids) {
        for (const auto& path : {controller.session_file_path(id), controller.compaction_path(id)}) {
            struct stat status {};
            if (lstat(path.c_str(), &status) == 0) {
                tombstone.state = SessionDeleteState::Pending;
                return controller.write_tombstone(tombstone);
            }
            // Any stat failure other than absence ends the rearm before the tombstone is written.
            if (errno != ENOENT) return std::unexpected(DeleteError::io(errno));
        }
    }
    return controller.write_tombstone(tombstone);
}

}  // namespace session
