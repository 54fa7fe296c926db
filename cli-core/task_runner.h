// Runs the stdio server's request tasks, each on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace cli_core {

// Every task gets a thread at once, without a limit on how many run together. A thread
// whose task has ended waits a while for the next one before it ends, so that a host
// sending many short requests does not pay a thread start for each. Thread-safe.
// Threads are detached: whoever ends the process must not run static destructors
// while tasks may still run.
class TaskRunner {
public:
    TaskRunner();

    void spawn(std::function<void()> task);

    // Tasks started and not yet finished.
    std::size_t running() const;
    // Waits until no task runs or the deadline passes; true when none runs.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable work;             // a task was queued for an idle thread
        mutable std::condition_variable idle;     // the last running task finished
        std::deque<std::function<void()>> queue;  // handed to idle threads; guarded by mutex
        std::size_t idle_threads = 0;  // waiting threads not yet promised a queued task; guarded
        std::size_t running = 0;       // guarded by mutex
    };

    static void work(const std::shared_ptr<State>& state, std::function<void()> task);

    std::shared_ptr<State> state_;
};

}  // namespace cli_core
