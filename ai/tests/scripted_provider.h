// A provider that replays scripted items, for tests of the code that consumes streams.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "ai/provider.h"

namespace ai::testing {

// A provider whose attempts replay scripted items; an empty script, or with
// `stall_after_script` every script, then stalls until the attempt's token fires.
class ScriptedProvider final : public Provider {
public:
    explicit ScriptedProvider(std::vector<std::vector<StreamEvent>> attempts,
                              bool stall_after_script = false)
        : attempts_(attempts.begin(), attempts.end()), stall_after_script_(stall_after_script) {}

    ProviderKind provider_type() const override { return ProviderKind::OpenRouter; }

    std::unique_ptr<EventStream> stream(StreamOptions options) const override {
        std::lock_guard lock(mutex_);
        std::vector<StreamEvent> script;
        if (!attempts_.empty()) {
            script = std::move(attempts_.front());
            attempts_.pop_front();
        }
        ++started_;
        const bool stall = stall_after_script_ || script.empty();
        return std::make_unique<Replay>(std::move(script), stall,
                                        options.cancel.value_or(platform::CancellationToken{}));
    }

    int started() const { return started_; }

private:
    class Replay final : public EventStream {
    public:
        Replay(std::vector<StreamEvent> script, bool stall, platform::CancellationToken cancel)
            : script_(std::move(script)), stall_(stall), cancel_(std::move(cancel)) {}
        std::optional<StreamEvent> next() override {
            if (next_ < script_.size()) return script_[next_++];
            if (!stall_) return std::nullopt;
            stall_ = false;
            cancel_.wait();
            return Error{LlmError::stream_error("Request aborted")};
        }

    private:
        std::vector<StreamEvent> script_;
        bool stall_;  // once, after the script
        platform::CancellationToken cancel_;
        std::size_t next_ = 0;
    };

    mutable std::mutex mutex_;
    mutable std::deque<std::vector<StreamEvent>> attempts_;
    mutable int started_ = 0;
    const bool stall_after_script_;
};

}  // namespace ai::testing
