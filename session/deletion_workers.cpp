/*
 * Runs posted jobs on a fixed pool of detached threads in order of due time. All threads share one
 * mutex-guarded multimap queue and a running count, which wait_idle watches.
 */
#include "session/deletion_workers.h"

namespace session {

namespace {
constexpr std::size_t kWorkerThreads = 2;
}  // namespace

DeletionWorkers& DeletionWorkers::instance() {
    // Never destroyed: the detached workers may still wait on it while the process exits.
    static DeletionWorkers* workers = new DeletionWorkers(kWorkerThreads);
    return *workers;
}

DeletionWorkers::DeletionWorkers(std::size_t threads) {
    // Each thread keeps `this`, which stays valid because the instance is never destroyed.
    for (std::size_t i = 0; i < threads; ++i) std::thread([this] { run(); }).detach();
}

void DeletionWorkers::post(Job job, std::chrono::steady_clock::time_point due) {
    {
        std::lock_guard lock(mutex_);
        // Jobs with equal due times run in posting order, because multimap inserts after equal
        // keys.
        queue_.emplace(due, std::move(job));
    }
    wake_.notify_one();
}

void DeletionWorkers::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        return running_ == 0 &&
               (queue_.empty() || queue_.begin()->first > std::chrono::steady_clock::now());
    });
}

void DeletionWorkers::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = queue_.begin()->first;
        if (due > std::chrono::steady_clock::now()) {
            // A wait that ends early because a sooner job was posted loops back and rereads the
            // earliest due time.
            wake_.wait_until(lock, due);
            continue;
        }
        Job job = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        // The job is counted as running before the lock is released, so wait_idle cannot see an
        // empty queue and no running job while a job has been taken.
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        // The job's captured state is destroyed outside the lock, before the job is counted as
        // finished.
        job = nullptr;
        lock.lock();
        --running_;
        idle_.notify_all();
    }
}

}  // namespace session
