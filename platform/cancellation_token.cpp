#include "platform/cancellation_token.h"

#include <atomic>
#include <map>
#include <thread>
#include <utility>

namespace platform {
namespace detail {

struct CancelState {
    void cancel();
    // Adds `callback`, or runs it at once when already cancelled (returns 0 then).
    std::uint64_t add(std::move_only_function<void()>& callback);
    void remove(std::uint64_t id);

    // Written once, false to true, under `mutex`; read without it.
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    // Signalled when `cancelled` turns true and when a callback has finished.
    std::condition_variable changed;
    std::map<std::uint64_t, std::move_only_function<void()>> callbacks;  // guarded by mutex
    std::uint64_t next_id = 1;                                           // guarded by mutex
    // The callback that cancel() runs right now (0: none) and the thread running
    // it; guarded by mutex.
    std::uint64_t running_id = 0;
    std::thread::id running_thread;

    // A child's callback on its parent; set once, right after construction.
    CancelRegistration parent_link;
};

void CancelState::cancel() {
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelled.load(std::memory_order_relaxed)) return;
    cancelled.store(true, std::memory_order_release);
    changed.notify_all();
    while (!callbacks.empty()) {
        auto node = callbacks.extract(callbacks.begin());
        running_id = node.key();
        running_thread = std::this_thread::get_id();
        lock.unlock();
        node.mapped()();
        node = {};  // the callback's captures die outside the lock
        lock.lock();
        running_id = 0;
        changed.notify_all();
    }
}

std::uint64_t CancelState::add(std::move_only_function<void()>& callback) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cancelled.load(std::memory_order_relaxed)) {
            std::uint64_t id = next_id++;
            callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelState::remove(std::uint64_t id) {
    decltype(callbacks)::node_type removed;  // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(mutex);
    auto found = callbacks.find(id);
    if (found != callbacks.end()) {
        removed = callbacks.extract(found);
        return;
    }
    // A callback running on this thread is deregistering itself: waiting would
    // never end, and it is already past the point of no return.
    if (running_id == id && running_thread != std::this_thread::get_id()) {
        changed.wait(lock, [&] { return running_id != id; });
    }
}

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancelState> state)
    : state_(std::move(state)) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const noexcept {
    return state_->cancelled.load(std::memory_order_acquire);
}

CancellationToken CancellationToken::child() const {
    auto child = std::make_shared<detail::CancelState>();
    std::weak_ptr<detail::CancelState> weak = child;
    child->parent_link = on_cancel([weak] {
        if (auto alive = weak.lock()) alive->cancel();
    });
    return CancellationToken(std::move(child));
}

CancelRegistration CancellationToken::on_cancel(std::move_only_function<void()> callback) const {
    std::uint64_t id = state_->add(callback);
    if (id == 0) return {};
    return CancelRegistration(state_, id);
}

void CancellationToken::wait() const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return is_cancelled(); });
}

bool CancellationToken::wait_for(std::chrono::steady_clock::duration timeout) const {
    return wait_until(deadline_after(timeout));
}

bool CancellationToken::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [this] { return is_cancelled(); });
}

CancelRegistration::CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
    if (state_ == nullptr) return;
    state_->remove(id_);
    state_.reset();
    id_ = 0;
}

}  // namespace platform
