// A provider that replays scripted items, for tests of the code that consumes streams.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "ai/provider.h"

namespace ai::testing {

// A provider whose attempts replay scripted items; an empty script stalls until the
// attempt's token fires.
class ScriptedProvider final : public Provider {
public:
    explicit ScriptedProvider(std::vector<std::vector<StreamEvent>> attempts)
        : attempts_(attempts.begin(), attempts.end()) {}

    ProviderKind provider_type() const override { return ProviderKind::OpenRouter; }

    std::unique_ptr<EventStream> stream(StreamOptions options) const override {
        std::lock_guard lock(mutex_);
        std::vector<StreamEvent> script;
        if (!attempts_.empty()) {
            script = std::move(attempts_.front());
            attempts_.pop_front();
        }
        ++started_;
        return std::make_unique<Replay>(std::move(script),
                                        options.cancel.value_or(platform::CancellationToken{}));
    }

    int started() const { return started_; }

private:
    class Replay final : public EventStream {
    public:
        Replay(std::vector<StreamEvent> script, platform::CancellationToken cancel)
            : script_(std::move(script)), cancel_(std::move(cancel)) {}
        std::optional<StreamEvent> next() override {
            if (script_.empty() && !stalled_) {
                stalled_ = true;
                cancel_.wait();
                return Error{LlmError::stream_error("Request aborted")};
            }
            if (next_ >= script_.size()) return std::nullopt;
            return script_[next_++];
        }

    private:
        std::vector<StreamEvent> script_;
        platform::CancellationToken cancel_;
        std::size_t next_ = 0;
        bool stalled_ = false;
    };

    mutable std::mutex mutex_;
    mutable std::deque<std::vector<StreamEvent>> attempts_;
    mutable int started_ = 0;
};

}  // namespace ai::testing
