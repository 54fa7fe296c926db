// An unbounded queue that carries values from any number of producer threads to
// the threads that receive them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/cancellation_token.h"

namespace platform {

// Channel is a handle to one shared queue: copies send into and receive from the
// same queue, so every producer holds a copy. Values leave in the order they were
// sent (per producer; producers racing each other have no defined order). The
// queue is unbounded: send never blocks, a slow receiver lets values pile up.
//
// The channel ends with close() or seal(): later sends are refused and dropped,
// values already queued are still received, and once the queue is empty every
// receive returns nothing. The two have one effect and name two intents: close()
// is the producers saying they are done, seal() is the owner shutting the
// channel while producers may still be running (their later values vanish, and
// the receiver does not wait for them).
//
// Thread safety: every member may be called from any thread at the same time.
template <class T>
class Channel {
  public:
    Channel() : state_(std::make_shared<State>()) {}

    // Queues `value`; false (and `value` is dropped) once the channel has ended.
    bool send(T value) const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->ended) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->changed.notify_one();
        return true;
    }

    // Blocks for the next value; nothing once the channel has ended and is drained.
    std::optional<T> recv() const { return receive(nullptr); }

    // As recv(), and also nothing as soon as `cancel` fires (see is_cancelled()
    // to tell the two apart); a fired token wins over a queued value.
    std::optional<T> recv(const CancellationToken& cancel) const { return receive(&cancel); }

    // The next value if one is queued, without waiting.
    std::optional<T> try_recv() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return take_front(*state_);
    }

    void close() const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->ended = true;
        }
        state_->changed.notify_all();
    }

    void seal() const { close(); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;  // a value was queued or the channel ended
        std::deque<T> queue;              // guarded by mutex
        bool ended = false;               // guarded by mutex
    };

    std::optional<T> receive(const CancellationToken* cancel) const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& state = *state_;
        bool ready = wait_cancellable(state.changed, lock, cancel, std::nullopt,
                                      [&state] { return !state.queue.empty() || state.ended; });
        if (!ready) return std::nullopt;
        return take_front(state);
    }

    // The first queued value, if any; the caller holds the mutex.
    static std::optional<T> take_front(State& state) {
        if (state.queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state.queue.front()));
        state.queue.pop_front();
        return value;
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform
