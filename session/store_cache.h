// The process-wide cache of directory scans that every SessionStore shares: per
// sessions directory, the session listing (fresh for 30 s, counted in whole seconds)
// and the prompt-history session order (fresh for 5 s). Keys are paths compared as
// they are, never resolved on disk.
//
// Thread safety: every member may be called from any thread. `mutex` guards both maps
// and is held only for lookups, inserts and removals, never for file work.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/records.h"

namespace session {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A listing filled once by the first task that finds it empty; tasks that arrive
// meanwhile wait on `fill` and then share the list, or fill it themselves when the
// scan failed. A task that waits longer than kCellFillWait for a filler that hangs
// scans on its own instead, so no filler holds later callers.
struct SessionMetasCell {
    static constexpr std::chrono::seconds kCellFillWait{10};
    std::timed_mutex fill;
    std::optional<std::vector<SessionMeta>> metas;  // guarded by fill
};

struct SessionMetasCache {
    std::shared_ptr<SessionMetasCell> cell;
    std::chrono::steady_clock::time_point cached_at;
};

// (session id, transcript path), newest transcript first.
using PromptHistorySessions = std::vector<std::pair<std::string, std::filesystem::path>>;

struct SessionListCache {
    std::shared_ptr<const PromptHistorySessions> sessions;
    std::chrono::steady_clock::time_point cached_at;
};

class GlobalStoreCache {
public:
    // The listing cell of `dir`: the fresh entry's, else a new empty one stored now.
    std::shared_ptr<SessionMetasCell> metas_cell(const std::filesystem::path& dir);

    // The fresh prompt-history order of `dir` (shared, never changed), none when absent
    // or expired.
    std::shared_ptr<const PromptHistorySessions> fresh_prompt_history_sessions(
        const std::filesystem::path& dir) const;
    void store_prompt_history_sessions(const std::filesystem::path& dir,
                                       std::shared_ptr<const PromptHistorySessions> sessions);

    // Drops both entries of `dir`.
    void invalidate(const std::filesystem::path& dir);

    // Replaces the monotonic clock (tests step time with it).
    void set_clock(MonotonicClock clock);

private:
    std::chrono::steady_clock::time_point now() const;

    mutable std::shared_mutex mutex_;
    std::map<std::filesystem::path, SessionMetasCache> session_metas_;          // guarded by mutex_
    std::map<std::filesystem::path, SessionListCache> prompt_history_sessions_;  // guarded by mutex_
    MonotonicClock clock_;                                                       // guarded by mutex_
};

// The one cache of the process, created empty on first use.
GlobalStoreCache& global_cache();

}  // namespace session
