// The questions the store asks about deletions: which tombstones are listed, which
// sessions they hide, and whether one session is refused.
#include <algorithm>
#include <unordered_set>

#include "platform/unicode.h"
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

SessionDeleteController SessionStore::delete_controller() const {
    return SessionDeleteController(sessions_dir_, image_store_.root());
}

std::expected<std::vector<SessionDeleteStatus>, SessionError> SessionStore::list_delete_states(
    const std::optional<std::vector<std::string>>& filter) const {
    auto tombstones = delete_controller().read_tombstones();
    if (!tombstones) return std::unexpected(SessionError::from(tombstones.error()));
    std::optional<std::unordered_set<std::string>> wanted;
    if (filter) {
        const std::vector<std::string> ids = normalize_session_ids(*filter);
        wanted.emplace(ids.begin(), ids.end());
    }
    const std::uint64_t now = now_ms();
    std::vector<SessionDeleteTombstone> listed;
    for (SessionDeleteTombstone& tombstone : *tombstones) {
        if (is_gc_expired(tombstone, now)) continue;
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
