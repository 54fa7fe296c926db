/*
 * Maps request ids to cancellation tokens under one mutex, so a request can register its token,
 * drop it, or be cancelled from another thread.
 */
#include "cli-core/cancellation_table.h"

#include <optional>

namespace cli_core {

void CancellationTable::insert(const std::string& id, platform::CancellationToken token) {
    std::lock_guard lock(mutex_);
    tokens_.insert_or_assign(id, std::move(token));
}

void CancellationTable::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    tokens_.erase(id);
}

bool CancellationTable::cancel(const std::string& id) {
    std::optional<platform::CancellationToken> token;
    {
        std::lock_guard lock(mutex_);
        const auto found = tokens_.find(id);
        if (found == tokens_.end()) return false;
        // The copy taken under the lock remains usable after the lock is released, even if another
        // thread removes the entry before it is fired.
        token = found->second;
    }
    // Fired outside the lock: its callbacks may take other locks.
    token->cancel();
    return true;
}

}  // namespace cli_core
