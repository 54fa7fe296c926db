// Tasks that run on threads of their own and are awaited together.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/cancellation_token.h"

namespace platform {

// TaskSet runs each task at once on a thread of its own, with a cancellation token,
// and keeps it until it is collected. There is no limit on how many run together. A
// thread whose task has ended waits a while for the set's next task before it ends,
// so that an owner starting many short tasks does not pay a thread start for each; it
// first stays awake for a moment, so that a stream of short tasks is taken up without
// a wake-up each.
// Spawning collects the tasks that have finished, so a long-running owner never
// accumulates them. A task that throws ends like one that returns; what it threw is
// discarded. A task's captures are released when it ends, before it counts as
// finished.
//
// The destructor fires every task's token and waits until every task has returned
// and every thread has left, unless the set was abandoned.
//
// Thread safety: every member may be called from any thread at the same time,
// except the destructor, and a task must not destroy its own set.
class TaskSet {
public:
    using Task = std::move_only_function<void(const CancellationToken& cancel)>;

    TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    // Starts `task`, passing it `cancel`, which cancel_all() fires. False when the
    // system cannot start a thread; the task does not run.
    [[nodiscard]] bool spawn(CancellationToken cancel, Task task);

    // As above, with a new token of the task's own.
    [[nodiscard]] bool spawn(Task task) { return spawn(CancellationToken(), std::move(task)); }

    // Removes the tasks that have finished; returns their count.
    std::size_t collect_finished();

    // Tasks in the set: running ones and finished ones not collected yet.
    [[nodiscard]] std::size_t size() const;

    // Blocks until every task has finished or `deadline` has passed; true when all
    // finished. Finished tasks are collected either way.
    bool wait_all(std::chrono::steady_clock::time_point deadline);

    // Fires the token of every task still running.
    void cancel_all();

    // Fires the token of every task still running and gives up waiting for them: the
    // destructor then returns at once, and a task that ignores its token runs on after
    // the set is gone, until it ends or the process does. For an owner that is about
    // to end the process.
    void abandon();

private:
    struct Entry {
        CancellationToken cancel;  // set before the task starts, then read-only
    };
    using Entries = std::list<Entry>;

    struct Job {
        Entries::iterator entry;
        Task task;
    };

    // Shared with the threads, which may outlive an abandoned set.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable job_queued;   // for idle threads: a job or closing
        std::condition_variable task_ended;   // a task finished or a thread left
        Entries running;                      // guarded by mutex
        Entries finished;                     // not collected yet; guarded by mutex
        std::deque<Job> jobs;                 // promised to idle threads; guarded by mutex
        std::size_t idle_threads = 0;  // waiting and not promised a job; guarded by mutex
        std::size_t awake_idle_threads = 0;  // idle ones not asleep yet; guarded by mutex
        std::atomic<std::size_t> queued_jobs{0};  // jobs.size(), read without the mutex
        std::size_t threads = 0;       // started and not left; guarded by mutex
        bool closing = false;          // idle threads leave at once; guarded by mutex
        bool abandoned = false;        // the destructor does not wait; guarded by mutex
    };

    static void work(const std::shared_ptr<State>& state, Job job);
    static void stay_awake_for_a_job(State& state, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state_;
};

}  // namespace platform
