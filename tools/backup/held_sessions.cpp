/*
 * Tracks held session directories in one process-wide, mutex-guarded multiset: SessionHold adds
 * its lexically normalised path when built and removes it when destroyed, and is_session_held
 * looks up the normalised path.
 */
#include "tools/backup/held_sessions.h"

#include <mutex>
#include <set>

namespace tools::backup {
namespace {

struct Held {
    std::mutex mutex;
    std::multiset<std::filesystem::path> dirs;  // guarded by mutex
};

Held& held() {
    static Held instance;
    return instance;
}

}  // namespace

SessionHold::SessionHold(std::filesystem::path dir) : dir_(dir.lexically_normal()) {
    std::lock_guard lock(held().mutex);
    held().dirs.insert(dir_);
}

SessionHold::~SessionHold() {
    std::lock_guard lock(held().mutex);
    const auto found = held().dirs.find(dir_);
    // Erases one instance only, so a directory held twice stays held until its second hold ends.
    if (found != held().dirs.end()) held().dirs.erase(found);
}

bool is_session_held(const std::filesystem::path& dir) {
    const std::filesystem::path normal = dir.lexically_normal();
    std::lock_guard lock(held().mutex);
    return held().dirs.contains(normal);
}

}  // namespace tools::backup
