// The few threads that run the background work of session deletion: processing a new
// tombstone, its retries after a delay, and the resumption of unfinished tombstones
// when a store is opened. A fixed number of threads, however many stores are opened.
//
// Thread safety: every member may be called from any thread. The workers are created
// on first use and live until the process ends; a job still queued then never runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace session {

class DeletionWorkers {
public:
    using Job = std::function<void()>;

    static DeletionWorkers& instance();

    // Runs `job` on a worker at or after `due` (now when it is in the past). A job that
    // throws ends like one that returns.
    void post(Job job, std::chrono::steady_clock::time_point due = {});

    // Waits until no job is running and none is due now (jobs due later do not count).
    void wait_idle();

private:
    explicit DeletionWorkers(std::size_t threads);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;      // a job was posted
    std::condition_variable idle_;      // a job ended
    std::multimap<std::chrono::steady_clock::time_point, Job> queue_;  // guarded by mutex_
    std::size_t running_ = 0;                                           // guarded by mutex_
};

}  // namespace session
