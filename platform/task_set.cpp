#include "platform/task_set.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// How long a thread whose task has ended waits for the next one.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

// How long it first stays awake looking for one: about what a wake-up costs on a
// loaded machine.
constexpr auto kIdleThreadAwake = std::chrono::microseconds(50);

}  // namespace

TaskSet::TaskSet() : state_(std::make_shared<State>()) {}

TaskSet::~TaskSet() {
    cancel_all();
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->job_queued.notify_all();
    if (state_->abandoned) return;
    state_->task_ended.wait(lock, [this] {
        return state_->running.empty() && state_->jobs.empty() && state_->threads == 0;
    });
}

bool TaskSet::spawn(CancellationToken cancel, Task task) {
    Entries collected;  // freed outside the lock
    Job job;
    {
        std::lock_guard lock(state_->mutex);
        collected.swap(state_->finished);
        job.entry = state_->running.insert(state_->running.end(), Entry{std::move(cancel)});
        job.task = std::move(task);
        if (state_->idle_threads > 0) {
            --state_->idle_threads;
            state_->jobs.push_back(std::move(job));
            state_->queued_jobs.store(state_->jobs.size(), std::memory_order_release);
            // A thread that is still awake takes it without being woken.
            if (state_->jobs.size() > state_->awake_idle_threads) state_->job_queued.notify_one();
            return true;
        }
        ++state_->threads;
    }
    const Entries::iterator entry = job.entry;
    try {
        std::thread(work, state_, std::move(job)).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(state_->mutex);
        state_->running.erase(entry);
        --state_->threads;
        state_->task_ended.notify_all();
        return false;
    }
}

void TaskSet::work(const std::shared_ptr<State>& state, Job job) {
    while (true) {
        try {
            job.task(job.entry->cancel);
        } catch (...) {
            // A task that fails ends like one that returns.
        }
        job.task = nullptr;  // its captures go before it counts as finished
        std::unique_lock lock(state->mutex);
        state->finished.splice(state->finished.end(), state->running, job.entry);
        if (state->running.empty()) state->task_ended.notify_all();
        ++state->idle_threads;
        stay_awake_for_a_job(*state, lock);
        state->job_queued.wait_for(lock, kIdleThreadLifetime,
                                   [&] { return !state->jobs.empty() || state->closing; });
        if (state->jobs.empty()) {
            --state->idle_threads;
            --state->threads;
            state->task_ended.notify_all();
            return;
        }
        // A queued job was promised to an idle thread, which this one stands for.
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->queued_jobs.store(state->jobs.size(), std::memory_order_release);
    }
}

void TaskSet::stay_awake_for_a_job(State& state, std::unique_lock<std::mutex>& lock) {
    if (!state.jobs.empty() || state.closing) return;
    ++state.awake_idle_threads;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kIdleThreadAwake;
    while (state.queued_jobs.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    lock.lock();
    --state.awake_idle_threads;
}

std::size_t TaskSet::collect_finished() {
    Entries collected;
    {
        std::lock_guard lock(state_->mutex);
        collected.swap(state_->finished);
    }
    return collected.size();
}

std::size_t TaskSet::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->running.size() + state_->finished.size();
}

bool TaskSet::wait_all(std::chrono::steady_clock::time_point deadline) {
    bool all_finished;
    {
        std::unique_lock lock(state_->mutex);
        all_finished = state_->task_ended.wait_until(lock, deadline,
                                                     [this] { return state_->running.empty(); });
    }
    collect_finished();
    return all_finished;
}

void TaskSet::cancel_all() {
    std::vector<CancellationToken> running;
    {
        std::lock_guard lock(state_->mutex);
        for (const Entry& entry : state_->running) running.push_back(entry.cancel);
    }
    // Fired outside the lock: a token's callbacks may call back into the set.
    for (const CancellationToken& cancel : running) cancel.cancel();
}

void TaskSet::abandon() {
    cancel_all();
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
}

}  // namespace platform
