// A value that one side updates and others read or wait on for changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/cancellation_token.h"

namespace platform {

// Watch is a handle to one shared latest value: copies refer to the same value.
// Only the latest value is kept; each set() gives it a new, higher version, so a
// reader that remembers the version it saw can wait for the next change without
// missing one (though it may skip intermediate values).
//
// Thread safety: every member may be called from any thread at the same time.
template <class T>
class Watch {
  public:
    struct Versioned {
        T value;
        std::uint64_t version;
    };

    // The initial value has version 0.
    explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

    // Replaces the value and wakes every waiter.
    void set(T value) const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->current.value = std::move(value);
            ++state_->current.version;
        }
        state_->changed.notify_all();
    }

    // The current value and its version (a copy).
    Versioned read() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->current;
    }

    // Blocks until the version differs from `seen_version`, then returns the
    // current value (at once if it already differs). Nothing when `cancel` fires.
    std::optional<Versioned> wait_change(std::uint64_t seen_version,
                                         const CancellationToken& cancel) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& state = *state_;
        if (!wait_cancellable(state.changed, lock, &cancel, std::nullopt,
                              [&] { return state.current.version != seen_version; })) {
            return std::nullopt;
        }
        return state.current;
    }

  private:
    struct State {
        explicit State(T initial) : current{std::move(initial), 0} {}

        std::mutex mutex;
        std::condition_variable changed;  // a new value was set
        Versioned current;                // guarded by mutex
    };

    std::shared_ptr<State> state_;
};

}  // namespace platform
