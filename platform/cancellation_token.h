// Cooperative cancellation shared between the code that starts work and the
// code that does it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace detail {
struct CancelState;
}  // namespace detail

class CancelRegistration;

// CancellationToken is a handle to one shared cancellation state: copies observe
// and fire the same state. A default-constructed token is a new, uncancelled state.
// Cancellation is permanent.
//
// Memory ordering: everything a thread did before cancel() happens-before whatever
// another thread does after it observes the cancellation, whether through
// is_cancelled() returning true, a wait returning early, or a registered callback.
//
// Lifetime: the state lives as long as any token, child or registration refers to
// it. A child keeps its parent alive; a parent does not keep its children alive,
// and a child that dies removes itself from its parent.
//
// Thread safety: every member may be called from any thread at the same time.
class CancellationToken {
public:
    CancellationToken();

    // Fires the token: wakes every waiter, runs every registered callback once, on
    // this thread, and cancels every child. Later calls do nothing.
    void cancel() const;

    [[nodiscard]] bool is_cancelled() const noexcept;

    // A new token that is cancelled when this one is (immediately, if this one
    // already is). Cancelling the child leaves this token untouched.
    [[nodiscard]] CancellationToken child() const;

    // Runs `callback` once when the token is cancelled: at once on this thread if it
    // already is, else on the thread that cancels. The callback must not throw.
    // Destroying the registration before the cancel means the callback never runs;
    // destroying it while the callback runs on another thread waits for the
    // callback to return (so what the callback uses may be freed right after).
    [[nodiscard]] CancelRegistration on_cancel(std::move_only_function<void()> callback) const;

    // Blocks until the token is cancelled. Returns at once if it already is.
    void wait() const;

    // Blocks until the token is cancelled or the time is up; true when cancelled.
    bool wait_for(std::chrono::steady_clock::duration timeout) const;
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    explicit CancellationToken(std::shared_ptr<detail::CancelState> state);

    std::shared_ptr<detail::CancelState> state_;
};

// Keeps a callback registered with CancellationToken::on_cancel; deregisters it on
// destruction or reset(). Move-only. Not thread-safe itself: one owner.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&& other) noexcept;
    CancelRegistration& operator=(CancelRegistration&& other) noexcept;
    ~CancelRegistration();

    // Deregisters now (see on_cancel for the guarantee); afterwards the
    // registration is empty.
    void reset();

private:
    friend class CancellationToken;
    CancelRegistration(std::shared_ptr<detail::CancelState> state, std::uint64_t id);

    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
};

// The time `timeout` from now, saturating at the largest time point instead of
// overflowing (so duration::max() means "no deadline").
inline std::chrono::steady_clock::time_point deadline_after(
    std::chrono::steady_clock::duration timeout) {
    auto now = std::chrono::steady_clock::now();
    auto latest = std::chrono::steady_clock::time_point::max();
    return timeout >= latest - now ? latest : now + timeout;
}

// Waits on `cv`, whose mutex `lock` holds, until `ready()` holds, `cancel` (if
// any) fires or `deadline` (if any) passes. Returns true when ready() holds and
// the token has not fired: cancellation wins over a value that is ready at the
// same time. `lock` is held on entry and on return and released while waiting.
// Producers change what `ready()` reads under the same mutex, then notify `cv`.
// The channel, one-shot slot and watch wait through this.
template <class Ready>
bool wait_cancellable(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      const CancellationToken* cancel,
                      std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
    auto cancelled = [cancel] { return cancel != nullptr && cancel->is_cancelled(); };
    if (cancelled()) return false;
    if (ready()) return true;
    CancelRegistration wake;
    if (cancel != nullptr) {
        // The callback takes the mutex, so it is registered (and later removed)
        // with the lock released; the state is checked again after the relock.
        std::mutex& mutex = *lock.mutex();
        lock.unlock();
        wake = cancel->on_cancel([&mutex, &cv] {
            std::lock_guard<std::mutex> guard(mutex);
            cv.notify_all();
        });
        lock.lock();
    }
    auto stop = [&] { return ready() || cancelled(); };
    if (deadline) {
        cv.wait_until(lock, *deadline, stop);
    } else {
        cv.wait(lock, stop);
    }
    if (cancel != nullptr) {
        lock.unlock();
        wake.reset();
        lock.lock();
    }
    return !cancelled() && ready();
}

}  // namespace platform
