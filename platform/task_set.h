// Tasks that run on threads of their own and are awaited together.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/cancellation_token.h"

namespace platform {

// TaskSet runs each task on a new thread with a cancellation token of its own and
// keeps it until it is collected. A finished task's thread is joined when the
// set is next asked to collect, spawn or wait, so a long-running owner never
// accumulates dead threads. A task that throws ends like one that returns; what
// it threw is discarded.
//
// The destructor fires every task's token and joins every thread, so it blocks
// until the last task has seen its token and returned.
//
// Thread safety: every member may be called from any thread at the same time,
// except the destructor, and a task must not destroy its own set.
class TaskSet {
public:
    using Task = std::move_only_function<void(const CancellationToken& cancel)>;

    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    // Starts `task` on a new thread, passing it `cancel`, which cancel_all()
    // fires. False when the system cannot start a thread; the task does not run.
    [[nodiscard]] bool spawn(CancellationToken cancel, Task task);

    // As above, with a new token of the task's own.
    [[nodiscard]] bool spawn(Task task) { return spawn(CancellationToken(), std::move(task)); }

    // Joins the tasks that have finished and removes them; returns their count.
    std::size_t collect_finished();

    // Tasks in the set: running ones and finished ones not collected yet.
    [[nodiscard]] std::size_t size() const;

    // Blocks until every task has finished or `deadline` has passed; true when all
    // finished. Finished tasks are collected either way.
    bool wait_all(std::chrono::steady_clock::time_point deadline);

    // Fires the token of every task still running.
    void cancel_all();

private:
    struct Entry {
        CancellationToken cancel;  // set before the thread starts, then read-only
        std::thread thread;
        bool finished = false;
    };

    void run(std::list<Entry>::iterator entry, Task& task);
    // Moves the finished entries (all of them when `everything`) out of the set.
    std::list<Entry> take_entries(bool everything);
    static std::size_t join(std::list<Entry> entries);

    mutable std::mutex mutex_;
    std::condition_variable task_finished_;
    std::list<Entry> entries_;  // guarded by mutex_
    std::size_t running_ = 0;   // guarded by mutex_
};

}  // namespace platform
