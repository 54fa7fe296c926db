// The questions the store asks about deletions: which tombstones are listed, which
// sessions they hide, and whether one session is refused.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "platform/unicode.h"
#include "platform/uuid.h"
#include "session/deletion_workers.h"
#include "session/session_store.h"

namespace session {

std::vector<std::string> normalize_session_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> normalized;
    for (const std::string& id : ids) {
        const std::string_view trimmed = platform::trim_white_space(id);
        if (trimmed.empty() ||
            std::find(normalized.begin(), normalized.end(), trimmed) != normalized.end()) {
            continue;
        }
        normalized.emplace_back(trimmed);
    }
    return normalized;
}

namespace {

// The first tombstone, in listing order, that names one of `ids`, whatever its state.
std::expected<std::optional<SessionDeleteTombstone>, DeleteError> find_existing_tombstone(
    const SessionDeleteController& controller, const std::vector<std::string>& ids) {
    auto tombstones = controller.read_tombstones();
    if (!tombstones) return std::unexpected(std::move(tombstones.error()));
    for (SessionDeleteTombstone& tombstone : *tombstones) {
        for (const std::string& id : tombstone.session_ids) {
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                return std::optional<SessionDeleteTombstone>(std::move(tombstone));
            }
        }
    }
    return std::optional<SessionDeleteTombstone>();
}

// Starts a tombstone that gave up again: counters and times cleared, and "pending"
// while a transcript or compaction file of its sessions remains, else
// "secondary_pending".
std::expected<void, DeleteError> rearm(const SessionDeleteController& controller,
                                       SessionDeleteTombstone& tombstone) {
    tombstone.retry_count = 0;
    tombstone.last_error.reset();
    tombstone.next_retry_at.reset();
    tombstone.purged_at.reset();
    tombstone.state = SessionDeleteState::SecondaryPending;
    for (const std::string& id : tombstone.session_ids) {
        for (const auto& path : {controller.session_file_path(id), controller.compaction_path(id)}) {
            struct stat status {};
            if (lstat(path.c_str(), &status) == 0) {
                tombstone.state = SessionDeleteState::Pending;
                return controller.write_tombstone(tombstone);
            }
            if (errno != ENOENT) return std::unexpected(DeleteError::io(errno));
        }
    }
    return controller.write_tombstone(tombstone);
}

}  // namespace

SessionDeleteController SessionStore::delete_controller() const {
    return SessionDeleteController(sessions_dir_, image_store_.root());
}

void SessionStore::start_resume_task() const {
    // Never destroyed: a detached deletion worker may still use them while the process
    // exits.
    static auto* mutex = new std::mutex;
    static auto* queued = new std::set<std::filesystem::path>;  // guarded by mutex
    {
        std::lock_guard lock(*mutex);
        if (!queued->insert(sessions_dir_).second) return;
    }
    DeletionWorkers::instance().post([controller = delete_controller()] {
        {
            std::lock_guard lock(*mutex);
            queued->erase(controller.sessions_dir());
        }
        (void)controller.reconcile_all();
    });
}

std::expected<SessionDeleteStatus, SessionError> SessionStore::delete_intent(
    const SessionDeleteIntentInput& input) const {
    std::vector<std::string> requested = input.session_ids;
    if (input.linked_session_id) requested.push_back(*input.linked_session_id);
    const std::vector<std::string> ids = normalize_session_ids(requested);
    if (ids.empty()) {
        return std::unexpected(SessionError::from(
            DeleteError{DeleteError::Kind::InvalidIntent, "missing session_ids"}));
    }
    const SessionDeleteController controller = delete_controller();
    auto existing = find_existing_tombstone(controller, ids);
    if (!existing) return std::unexpected(SessionError::from(existing.error()));
    SessionDeleteTombstone tombstone;
    if (*existing) {
        tombstone = std::move(**existing);
        if (tombstone.state == SessionDeleteState::CleanupFailed) {
            if (auto rearmed = rearm(controller, tombstone); !rearmed) {
                return std::unexpected(SessionError::from(rearmed.error()));
            }
        }
    } else {
        tombstone.tombstone_id = platform::new_uuid_v4();
        tombstone.session_ids = ids;
        tombstone.linked_session_id = input.linked_session_id;
        tombstone.requested_at = controller.now();
        tombstone.abandon_scratch = input.abandon_scratch;
        tombstone.scratch_root = input.scratch_root;
        tombstone.channel_patch = input.channel_patch;
        if (auto written = controller.write_tombstone(tombstone); !written) {
            return std::unexpected(SessionError::from(written.error()));
        }
    }
    controller.start_processing(tombstone.tombstone_id);
    return to_status(tombstone);
}

std::expected<std::vector<SessionDeleteStatus>, SessionError> SessionStore::list_delete_states(
    const std::optional<std::vector<std::string>>& filter) const {
    const SessionDeleteController controller = delete_controller();
    if (auto reconciled = controller.reconcile_all(); !reconciled) {
        return std::unexpected(SessionError::from(reconciled.error()));
    }
    std::vector<DamagedTombstone> damaged;
    auto tombstones = controller.read_tombstones(&damaged);
    if (!tombstones) return std::unexpected(SessionError::from(tombstones.error()));
    std::optional<std::unordered_set<std::string>> wanted;
    if (filter) {
        const std::vector<std::string> ids = normalize_session_ids(*filter);
        wanted.emplace(ids.begin(), ids.end());
    }
    std::vector<SessionDeleteTombstone> listed;
    for (SessionDeleteTombstone& tombstone : *tombstones) {
        if (controller.is_gc_expired(tombstone)) continue;
        if (wanted && std::none_of(tombstone.session_ids.begin(), tombstone.session_ids.end(),
                                   [&](const std::string& id) { return wanted->contains(id); })) {
            continue;
        }
        listed.push_back(std::move(tombstone));
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a.requested_at > b.requested_at;
    });
    std::vector<SessionDeleteStatus> statuses;
    statuses.reserve(listed.size());
    for (const SessionDeleteTombstone& tombstone : listed) statuses.push_back(to_status(tombstone));
    if (!wanted) {
        for (const DamagedTombstone& file : damaged) statuses.push_back(to_status(file));
    }
    return statuses;
}

std::expected<std::set<std::string>, SessionError> SessionStore::hidden_session_ids() const {
    auto statuses = list_delete_states(std::nullopt);
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    std::set<std::string> hidden;
    for (const SessionDeleteStatus& status : *statuses) {
        hidden.insert(status.session_ids.begin(), status.session_ids.end());
    }
    return hidden;
}

std::expected<void, SessionError> SessionStore::ensure_session_not_deleted(
    std::string_view session_id) const {
    auto statuses = list_delete_states(std::vector<std::string>{std::string(session_id)});
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    for (const SessionDeleteStatus& status : *statuses) {
        if (std::find(status.session_ids.begin(), status.session_ids.end(), session_id) !=
            status.session_ids.end()) {
            return std::unexpected(SessionError::pending_deletion(session_id));
        }
    }
    return {};
}

}  // namespace session
