// A slot for a single reply handed from one thread to a waiting one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/cancellation_token.h"

namespace platform {

// OneShot is a handle to one shared slot: copies refer to the same slot. It is
// filled at most once; the first waiter to see the value takes it.
//
// Thread safety: every member may be called from any thread at the same time.
template <class T>
class OneShot {
  public:
    OneShot() : state_(std::make_shared<State>()) {}

    // Fills the slot; false (and `value` is dropped) when it was filled before.
    bool set(T value) const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->filled) return false;
            state_->filled = true;
            state_->value.emplace(std::move(value));
        }
        state_->changed.notify_all();
        return true;
    }

    // Blocks until the slot is filled and takes the value. Nothing when `cancel`
    // fires first or another waiter took the value.
    std::optional<T> wait(const CancellationToken& cancel) const {
        return take(cancel, std::nullopt);
    }

    // As wait(), and also nothing when `timeout` passes first.
    std::optional<T> wait_for(std::chrono::steady_clock::duration timeout,
                              const CancellationToken& cancel) const {
        return take(cancel, deadline_after(timeout));
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;  // the slot was filled
        bool filled = false;              // guarded by mutex; stays true once taken
        std::optional<T> value;           // guarded by mutex
    };

    std::optional<T> take(const CancellationToken& cancel,
                          std::optional<std::chrono::steady_clock::time_point> deadline) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& state = *state_;
        if (!wait_cancellable(state.changed, lock, &cancel, deadline,
                              [&state] { return state.filled; })) {
            return std::nullopt;
        }
        return std::exchange(state.value, std::nullopt);
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform
