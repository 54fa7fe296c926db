// Running requests' cancellation tokens by request id.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/cancellation_token.h"

namespace cli_core {

// Thread-safe; the mutex is held only for one insert, removal or lookup.
class CancellationTable {
public:
    // Registers `token` under `id`; a token already there is replaced without firing.
    void insert(const std::string& id, platform::CancellationToken token);
    // Removes whatever token is under `id`, without firing it.
    void remove(const std::string& id);
    // Fires the token under `id` and leaves it registered; false when there is none.
    bool cancel(const std::string& id);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, platform::CancellationToken> tokens_;  // guarded by mutex_
};

}  // namespace cli_core
