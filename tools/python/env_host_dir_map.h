// A process-wide map from runtime host directory to a shared per-directory state,
// behind a read-write lock. Entries are created on first use and never removed, so
// a state found once stays valid. Lock order: the map's lock is released before the
// caller locks a state, and never taken while one is held.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "tools/python/env_host_dir.h"

namespace tools::python {

template <class State>
class HostDirMap {
public:
    // The directory's state, made when missing.
    std::shared_ptr<State> get_or_insert(const std::filesystem::path& host_dir) {
        std::unique_lock lock(mutex_);
        auto& state = states_[host_dir_key(host_dir)];
        if (!state) state = std::make_shared<State>();
        return state;
    }

    // The directory's state; null when there is none (nothing is made).
    std::shared_ptr<State> find(const std::filesystem::path& host_dir) const {
        std::shared_lock lock(mutex_);
        const auto found = states_.find(host_dir_key(host_dir));
        return found == states_.end() ? nullptr : found->second;
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<State>> states_;  // guarded by mutex_
};

}  // namespace tools::python
