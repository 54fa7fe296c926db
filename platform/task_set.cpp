#include "platform/task_set.h"

#include <system_error>
#include <utility>
#include <vector>

namespace platform {
TaskSet::~TaskSet() {
    cancel_all();
    join(take_entries(true));
}

bool TaskSet::spawn(CancellationToken cancel, Task task) {
    collect_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.insert(entries_.end(), Entry{std::move(cancel), {}, false});
    try {
        entry->thread =
            std::thread([this, entry, task = std::move(task)]() mutable { run(entry, task); });
    } catch (const std::system_error&) {
        entries_.erase(entry);
        return false;
    }
    ++running_;
    return true;
}

void TaskSet::run(std::list<Entry>::iterator entry, Task& task) {
    try {
        task(entry->cancel);
    } catch (...) {
        // A task that fails ends like one that returns.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entry->finished = true;
    --running_;
    task_finished_.notify_all();
}

std::size_t TaskSet::collect_finished() { return join(take_entries(false)); }

std::size_t TaskSet::join(std::list<Entry> entries) {
    for (Entry& entry : entries) entry.thread.join();
    return entries.size();
}

std::list<TaskSet::Entry> TaskSet::take_entries(bool everything) {
    std::list<Entry> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (everything || it->finished) taken.splice(taken.end(), entries_, it);
        it = next;
    }
    return taken;
}

std::size_t TaskSet::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool TaskSet::wait_all(std::chrono::steady_clock::time_point deadline) {
    bool all_finished;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        all_finished = task_finished_.wait_until(lock, deadline, [this] { return running_ == 0; });
    }
    collect_finished();
    return all_finished;
}

void TaskSet::cancel_all() {
    std::vector<CancellationToken> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& entry : entries_) {
            if (!entry.finished) running.push_back(entry.cancel);
        }
    }
    // Fired outside the lock: a token's callbacks may call back into the set.
    for (const CancellationToken& cancel : running) cancel.cancel();
}

}  // namespace platform
