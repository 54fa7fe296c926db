/*
 * Serves the per-directory cache behind global_cache(): a listing cell reused while under 30 s old
 * and replaced by an empty one after that, and a prompt-history order that reads back only within
 * 5 s of being stored. One shared mutex covers both maps and the clock. Only the read of the
 * prompt-history order takes it shared.
 */
#include "session/store_cache.h"

namespace session {
namespace {

using std::chrono::steady_clock;

bool metas_fresh(steady_clock::duration age) {
    // Truncating to whole seconds keeps any age below 30 s fresh: 29.9 s counts as 29 and passes,
    // while 30.0 s does not.
    return std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 29;
}

bool prompt_order_fresh(steady_clock::duration age) { return age < std::chrono::seconds(5); }

}  // namespace

steady_clock::time_point GlobalStoreCache::now() const {
    return clock_ ? clock_() : steady_clock::now();
}

std::shared_ptr<SessionMetasCell> GlobalStoreCache::metas_cell(const std::filesystem::path& dir) {
    std::unique_lock lock(mutex_);
    const auto at = now();
    auto found = session_metas_.find(dir);
    if (found != session_metas_.end() && metas_fresh(at - found->second.cached_at)) {
        return found->second.cell;
    }
    // A stale or absent entry is replaced, not refilled: tasks already holding the old cell keep
    // it alive through their shared_ptr and finish with it.
    auto cell = std::make_shared<SessionMetasCell>();
    session_metas_.insert_or_assign(dir, SessionMetasCache{cell, at});
    return cell;
}

std::shared_ptr<const PromptHistorySessions> GlobalStoreCache::fresh_prompt_history_sessions(
    const std::filesystem::path& dir) const {
    std::shared_lock lock(mutex_);
    auto found = prompt_history_sessions_.find(dir);
    if (found == prompt_history_sessions_.end() ||
        !prompt_order_fresh(now() - found->second.cached_at)) {
        return nullptr;
    }
    return found->second.sessions;
}

void GlobalStoreCache::store_prompt_history_sessions(
    const std::filesystem::path& dir, std::shared_ptr<const PromptHistorySessions> sessions) {
    std::unique_lock lock(mutex_);
    prompt_history_sessions_.insert_or_assign(dir, SessionListCache{std::move(sessions), now()});
}

void GlobalStoreCache::invalidate(const std::filesystem::path& dir) {
    std::unique_lock lock(mutex_);
    // Both entries go together, so the next metas_cell call hands out a new empty cell.
    prompt_history_sessions_.erase(dir);
    session_metas_.erase(dir);
}

void GlobalStoreCache::set_clock(MonotonicClock clock) {
    std::unique_lock lock(mutex_);
    clock_ = std::move(clock);
}

GlobalStoreCache& global_cache() {
    static GlobalStoreCache cache;
    return cache;
}

}  // namespace session
