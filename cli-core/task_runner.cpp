/*
 * Each spawned task goes either to an idle thread through the shared queue or to a new detached
 * thread. A worker counts its task as finished, then waits as an idle thread for up to ten seconds
 * before it exits. State sits behind a shared_ptr, so detached threads keep the mutex and queue
 * alive even after the runner is destroyed.
 */
#include "cli-core/task_runner.h"

#include <thread>

namespace cli_core {
namespace {

// How long a thread without a task waits for the next one.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

}  // namespace

TaskRunner::TaskRunner() : state_(std::make_shared<State>()) {}

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->running;
        // Decrementing idle_threads here reserves this queued task for one waiting thread, so two
        // spawns cannot both count on the same idle thread.
        if (state_->idle_threads > 0) {
            --state_->idle_threads;
            state_->queue.push_back(std::move(task));
            state_->work.notify_one();
            return;
        }
    }
    std::thread(work, state_, std::move(task)).detach();
}

void TaskRunner::work(const std::shared_ptr<State>& state, std::function<void()> task) {
    while (true) {
        task();
        task = nullptr;  // what the task captured is released before the thread waits
        std::unique_lock lock(state->mutex);
        if (--state->running == 0) state->idle.notify_all();
        ++state->idle_threads;
        if (!state->work.wait_for(lock, kIdleThreadLifetime,
                                  [&] { return !state->queue.empty(); })) {
            --state->idle_threads;
            return;
        }
        task = std::move(state->queue.front());
        state->queue.pop_front();
    }
}

std::size_t TaskRunner::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

bool TaskRunner::wait_idle_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_until(lock, deadline, [this] { return state_->running == 0; });
}

}  // namespace cli_core
