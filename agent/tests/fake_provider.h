// A provider that answers from a script, and a tool whose body the test supplies: the
// fakes of the agent tests and the agent benchmark.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "tools/framework/tool.h"

namespace agent::testing {

// The items of one request's stream; with `stall`, the stream then waits for the
// request's token and ends with "Request aborted".
struct ScriptedReply {
    std::vector<ai::StreamEvent> items;
    bool stall = false;
};

// Streams the text as one delta and then the finished message with EndTurn, so the loop emits
// text_delta before message_complete.
inline ScriptedReply text_reply(std::string text,
                                std::optional<ai::TokenUsage> usage = std::nullopt) {
    ai::AssistantMessage message{{ai::TextBlock{text}}, ai::StopReason::EndTurn, usage};
    return {{ai::TextDelta{std::move(text)}, ai::Done{std::move(message)}}};
}

// No delta: only a Done that carries the calls, with StopReason ToolUse.
inline ScriptedReply tool_reply(std::vector<ai::ToolUseBlock> calls,
                                std::optional<ai::TokenUsage> usage = std::nullopt) {
    ai::AssistantMessage message{{}, ai::StopReason::ToolUse, usage};
    for (auto& call : calls) message.content.emplace_back(std::move(call));
    return {{ai::Done{std::move(message)}}};
}

inline ScriptedReply message_reply(ai::AssistantMessage message) {
    return {{ai::Done{std::move(message)}}};
}

inline ScriptedReply error_reply(ai::LlmError error) { return {{ai::Error{std::move(error)}}}; }

// Answers each request with the next scripted reply, and records the requests.
class FakeProvider final : public ai::Provider {
public:
    // Copied into a deque, so replies are popped from the front in request order.
    explicit FakeProvider(std::vector<ScriptedReply> replies = {})
        : replies_(replies.begin(), replies.end()) {}

    ai::ProviderKind provider_type() const override { return ai::ProviderKind::Anthropic; }

    // Scripted replies come first, then the fallback if one is set, then a plain done text. The
    // token is copied out before options is moved into the record. The mutable members under the
    // mutex let this const method consume the script and record requests.
    std::unique_ptr<ai::EventStream> stream(ai::StreamOptions options) const override {
        std::lock_guard lock(mutex_);
        ScriptedReply reply;
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        } else {
            reply = fallback_ ? fallback_() : text_reply("done");
        }
        auto cancel = options.cancel.value_or(platform::CancellationToken{});
        if (record_) requests_.push_back(std::move(options));
        return std::make_unique<Replay>(std::move(reply), std::move(cancel));
    }

    // Replies made once the script has run out.
    void set_fallback(std::function<ScriptedReply()> fallback) { fallback_ = std::move(fallback); }
    // With recording off, requests() stays empty.
    void set_recording(bool record) { record_ = record; }

    std::vector<ai::StreamOptions> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    class Replay final : public ai::EventStream {
    public:
        Replay(ScriptedReply reply, platform::CancellationToken cancel)
            : reply_(std::move(reply)), cancel_(std::move(cancel)) {}

        // Yields the scripted items; then, only for a stalling reply, blocks once on the token and
        // reports an abort. stalled_ makes later calls end the stream instead of waiting again.
        std::optional<ai::StreamEvent> next() override {
            if (next_ < reply_.items.size()) return reply_.items[next_++];
            if (!reply_.stall || stalled_) return std::nullopt;
            stalled_ = true;
            cancel_.wait();
            return ai::Error{ai::LlmError::stream_error("Request aborted")};
        }

    private:
        ScriptedReply reply_;
        platform::CancellationToken cancel_;
        std::size_t next_ = 0;
        bool stalled_ = false;
    };

    mutable std::mutex mutex_;
    // Mutable because stream() is const yet consumes the script.
    mutable std::deque<ScriptedReply> replies_;
    mutable std::vector<ai::StreamOptions> requests_;
    std::function<ScriptedReply()> fallback_;
    bool record_ = true;
};

// A tool named `name` that runs `body`.
class FakeTool final : public tools::Tool {
public:
    using Body = std::function<tools::ToolResult(const nlohmann::json& input,
                                                 const platform::CancellationToken* cancel,
                                                 const tools::ProgressCallback& progress)>;

    FakeTool(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return name_ + " tool"; }
    // A minimal object schema with no properties.
    nlohmann::json parameters() const override { return {{"type", "object"}}; }
    bool deferred() const override { return deferred_; }
    std::optional<std::string> prompt_snippet() const override { return snippet_; }
    std::optional<std::vector<std::string>> prompt_guidelines() const override {
        return guidelines_;
    }
    tools::ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                              const tools::ProgressCallback& progress) const override {
        return body_(input, cancel, progress);
    }

    // Public, so tests set deferral and prompt text directly before handing the tool to the loop.
    bool deferred_ = false;
    std::optional<std::string> snippet_;
    std::optional<std::vector<std::string>> guidelines_;

private:
    std::string name_;
    Body body_;
};

// A tool that answers every call with the text `answer`.
inline std::shared_ptr<FakeTool> echo_tool(std::string name, std::string answer = "ok") {
    return std::make_shared<FakeTool>(
        std::move(name),
        [answer](const nlohmann::json&, const platform::CancellationToken*,
                 const tools::ProgressCallback&) { return tools::ToolResult::text(answer); });
}

}  // namespace agent::testing
