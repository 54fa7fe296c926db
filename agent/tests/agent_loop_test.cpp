/*
 * Runs agent_loop end to end against a scripted FakeProvider, counting or blocking FakeTools, and
 * an EventLog that records every emitted event as its wire line. Each test builds a LoopRun, edits
 * its AgentLoopConfig, calls go() once, and then checks three things: the returned history, the
 * requests the provider recorded, and the exact event sequence. go() moves the config into
 * agent_loop, so a LoopRun drives exactly one run. The paths covered are plain completion, turn
 * limits and their automatic extension, repeated identical tool calls, hook blocking, the
 * empty-reply retry, cancellation mid-stream and mid-tool, threshold and overflow compaction, and
 * deferred tool discovery.
 */
#include "agent/agent_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/tests/event_log.h"
#include "agent/tests/fake_provider.h"
#include "agent/turn_policy.h"
#include "compaction/summary_prompt.h"

namespace agent {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Names = std::vector<std::string>;

ai::Message user(std::string text) { return ai::UserMessage{std::move(text)}; }

// The input defaults to an empty JSON object, for calls made without arguments.
ai::ToolUseBlock call(std::string id, std::string name, Json input = Json::object()) {
    return {std::move(id), std::move(name), std::move(input)};
}

// The config's on_event points at this struct's log, so the log lives exactly as long as the run
// that feeds it.
struct LoopRun {
    std::shared_ptr<FakeProvider> provider;
    EventLog log;
    AgentLoopConfig config;

    // The provider is shared with the config, so its recorded requests can still be read after
    // agent_loop has consumed the config.
    explicit LoopRun(std::vector<ScriptedReply> replies, std::vector<ToolPtr> tools = {})
        : provider(std::make_shared<FakeProvider>(std::move(replies))) {
        config.provider = provider;
        config.model = "m";
        config.system_prompt = "base";
        config.messages = {user("hi")};
        config.tools = std::move(tools);
        config.on_event = log.sink();
        config.max_turns = 10;
    }

    // Moves the config out, so each LoopRun is run once.
    std::expected<std::vector<ai::Message>, std::string> go() {
        return agent_loop(std::move(config));
    }

    // Names of the tools offered in the i-th recorded request; value() throws when that request
    // carried no tool list, and at() throws past the number of recorded requests.
    std::vector<std::string> tool_names_of_request(std::size_t i) const {
        std::vector<std::string> names;
        auto requests = provider->requests();
        for (const auto& schema : requests.at(i).tools.value()) names.push_back(schema.name);
        return names;
    }
    std::string last_line() const { return log.lines().back(); }
};

// Exact agent_end lines for the three non-error reasons; id is null because EventLog serializes
// every event without an id.
const char* const COMPLETED =
    R"({"data":{"error":null,"reason":"completed"},"event":"agent_end","id":null})";
const char* const MAX_TURNS =
    R"({"data":{"error":null,"reason":"max_turns"},"event":"agent_end","id":null})";
const char* const ABORTED =
    R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":null})";

// Captures the counter by reference, so it must outlive every execution; fail turns each result
// into an error, which the auto-extension cases treat as no progress.
std::shared_ptr<FakeTool> counting_tool(std::string name, std::atomic<int>& calls,
                                        bool fail = false) {
    return std::make_shared<FakeTool>(
        std::move(name), [&calls, fail](const Json&, const platform::CancellationToken*,
                                        const tools::ProgressCallback&) {
            ++calls;
            return fail ? tools::ToolResult::error("failed") : tools::ToolResult::text("done");
        });
}

std::size_t count_of(const Names& names, const std::string& name) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST(AgentLoop, AReplyWithoutToolCallsCompletesTheRun) {
    // Usage 5 in and 6 out yields a usage event after message_complete and before turn_end.
    LoopRun run({text_reply("hello", ai::TokenUsage{5, 6, {}, {}})});
    auto history = run.go();
    ASSERT_TRUE(history);
    // The input hi plus the assistant's text reply.
    EXPECT_EQ(history->size(), 2u);
    EXPECT_EQ(run.log.names(), (Names{"agent_start", "turn_start", "text_delta", "message_complete",
                                      "usage", "turn_end", "agent_end"}));
    EXPECT_EQ(run.last_line(), COMPLETED);
    auto request = run.provider->requests().at(0);
    EXPECT_EQ(request.model, "m");
    EXPECT_EQ(request.system_prompt, "base");
    EXPECT_FALSE(request.tools.has_value());  // no visible tools: no tool list at all
    EXPECT_EQ(request.messages, (std::vector<ai::Message>{user("hi")}));
}

TEST(AgentLoop, NoTurnsOrACancelledTokenEndAtOnce) {
    // With max_turns 0 the loop ends before any turn, with reason max_turns and the input history
    // unchanged.
    LoopRun none({});
    none.config.max_turns = 0;
    EXPECT_EQ(none.go(), (std::vector<ai::Message>{user("hi")}));
    EXPECT_EQ(none.log.names(), (Names{"agent_start", "agent_end"}));
    EXPECT_EQ(none.last_line(), MAX_TURNS);

    LoopRun cancelled({});
    // Cancelled before go(), so the run ends aborted without sending a single request.
    cancelled.config.cancel.cancel();
    EXPECT_EQ(cancelled.go(), (std::vector<ai::Message>{user("hi")}));
    EXPECT_EQ(cancelled.last_line(), ABORTED);
    EXPECT_TRUE(cancelled.provider->requests().empty());
}

TEST(AgentLoop, ToolTurnFeedsResultsToTheNextRequest) {
    std::atomic<int> calls = 0;
    auto tool = counting_tool("grep", calls);
    tool->snippet_ = "search text";
    tool->guidelines_ = std::vector<std::string>{"be precise"};
    // Request 0 offers grep, the call runs once, its result is appended, and the second reply ends
    // the run.
    LoopRun run({tool_reply({call("t1", "grep", {{"q", "x"}})}), text_reply("found")}, {tool});
    auto history = run.go();
    ASSERT_TRUE(history);
    EXPECT_EQ(calls, 1);
    // hi, the tool call, its results, and the final text.
    ASSERT_EQ(history->size(), 4u);
    auto results = std::get<ai::UserMessage>((*history)[2]);
    auto blocks = std::get<std::vector<ai::UserContentBlock>>(results.content);
    EXPECT_EQ(std::get<ai::ToolResultUserBlock>(blocks.at(0)).tool_use_id, "t1");
    auto requests = run.provider->requests();
    // Request 1 saw everything except the final reply, so the results are appended before the next
    // request is made.
    EXPECT_EQ(requests.at(1).messages,
              std::vector<ai::Message>(history->begin(), history->end() - 1));
    // A visible tool's snippet and guidelines are appended to the base prompt under a heading,
    // with the guideline indented beneath its tool's line.
    EXPECT_EQ(requests.at(0).system_prompt,
              "base\n\n# Tool guidelines\n- grep: search text\n  - be precise");
    EXPECT_EQ(run.tool_names_of_request(0), (Names{"grep"}));
    // A tool-only reply emits no text_delta; tool_start and tool_end fall between its
    // message_complete and turn_end.
    EXPECT_EQ(run.log.names(), (Names{"agent_start", "turn_start", "message_complete", "tool_start",
                                      "tool_end", "turn_end", "turn_start", "text_delta",
                                      "message_complete", "turn_end", "agent_end"}));
}

TEST(AgentLoop, ThirdIdenticalCallSetStopsAndIsAnsweredUnrun) {
    std::atomic<int> calls = 0;
    // Every reply repeats one call set (id x, grep, q 1).
    auto same = [] { return tool_reply({call("x", "grep", {{"q", 1}})}); };
    LoopRun run({same(), same(), same()}, {counting_tool("grep", calls)});
    auto history = run.go();
    ASSERT_TRUE(history);
    // Only the first two sets run; the third is answered as an error starting with Not run:, and
    // the run stops with reason max_turns after three of its ten turns.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(run.last_line(), MAX_TURNS);
    // hi plus three pairs of call and result: 1 + 3 × 2 = 7.
    ASSERT_EQ(history->size(), 7u);
    auto unrun = std::get<std::vector<ai::UserContentBlock>>(
        std::get<ai::UserMessage>(history->back()).content);
    const auto& answer = std::get<ai::ToolResultUserBlock>(unrun.at(0));
    EXPECT_EQ(answer.tool_use_id, "x");
    EXPECT_TRUE(answer.is_error);
    EXPECT_TRUE(answer.content.as_text().starts_with("Not run:"));
    auto names = run.log.names();
    // The last turn has no tool_start or tool_end because nothing ran.
    EXPECT_EQ(Names(names.end() - 3, names.end()),
              (Names{"message_complete", "turn_end", "agent_end"}));
}

// A provider whose every reply calls the tool with a new input.
void answer_with_new_calls(FakeProvider& provider, std::string tool) {
    // A shared counter, so every copy of the fallback the provider holds advances the same count;
    // each reply gets id c1, c2, … and input n, so no two call sets repeat.
    auto counter = std::make_shared<int>(0);
    provider.set_fallback([counter, tool] {
        ++*counter;
        return tool_reply({call("c" + std::to_string(*counter), tool, {{"n", *counter}})});
    });
}

TEST(AgentLoop, AutoExtensionAddsEightTurnsTwiceWhileRunsMakeProgress) {
    struct Case {
        std::uint32_t max_turns;
        bool tool_fails;
        std::size_t turns;
    };
    // Traced cases: max 2 with succeeding tools gives 2 + 8 + 8 = 18 turns, so at most two
    // extensions; max 1 stays at 1 turn; max 2 with a failing tool gets no extension and stays at
    // 2.
    for (const Case c : {Case{2, false, 18}, Case{1, false, 1}, Case{2, true, 2}}) {
        std::atomic<int> calls = 0;
        LoopRun run({}, {counting_tool("grep", calls, c.tool_fails)});
        answer_with_new_calls(*run.provider, "grep");
        run.config.max_turns = c.max_turns;
        run.config.enable_auto_extend_max_turns = true;
        ASSERT_TRUE(run.go());
        // Streaming max_turns labels which case failed.
        EXPECT_EQ(count_of(run.log.names(), "turn_start"), c.turns) << c.max_turns;
        EXPECT_EQ(run.last_line(), MAX_TURNS);
    }
}

TEST(AgentLoop, ABlockedCallEndsTheRunAfterItsResults) {
    std::atomic<int> calls = 0;
    LoopRun run({tool_reply({call("a", "grep"), call("b", "grep", {{"q", 2}})})},
                {counting_tool("grep", calls)});
    // The first field is true only for call a, which is blocked by policy_deny; b still runs.
    run.config.hooks.before.push_back([](const tools::ToolCall& c) {
        return tools::PreToolUseResult{c.id == "a", std::nullopt,
                                       tools::ToolBlockSource::policy_deny, std::nullopt};
    });
    auto history = run.go();
    ASSERT_TRUE(history);
    EXPECT_EQ(calls, 1);
    // hi, the reply with both calls, and both results; no second request follows, and the run ends
    // completed.
    EXPECT_EQ(history->size(), 3u);
    EXPECT_EQ(run.last_line(), COMPLETED);
    EXPECT_EQ(count_of(run.log.names(), "tool_blocked"), 1u);
}

TEST(AgentLoop, AnEmptyReplyIsRetriedOnceWithoutToolsEvenAtTheLimit) {
    std::atomic<int> calls = 0;
    // Only thinking and whitespace text, which counts as an empty reply.
    ai::AssistantMessage thinking_only{{ai::ThinkingBlock{"hmm"}, ai::TextBlock{" "}}, {}, {}};
    LoopRun run({message_reply(thinking_only), text_reply("answer")},
                {counting_tool("grep", calls)});
    // Even at a limit of one turn, one more request is made.
    run.config.max_turns = 1;
    auto history = run.go();
    ASSERT_TRUE(history);
    EXPECT_EQ(run.last_line(), COMPLETED);
    auto requests = run.provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry carries no tools and appends FINAL_REPLY_PROMPT as a user message that is not kept
    // in history.
    EXPECT_FALSE(requests[1].tools.has_value());
    EXPECT_EQ(requests[1].messages,
              (std::vector<ai::Message>{user("hi"), user(std::string(FINAL_REPLY_PROMPT))}));
    // The retried answer is merged into the same assistant message after its original blocks, so
    // the history stays at two and message_complete fires once.
    ASSERT_EQ(history->size(), 2u);
    auto final_reply = std::get<ai::AssistantMessage>(history->back());
    EXPECT_EQ(final_reply.content,
              (std::vector<ai::ContentBlock>{ai::ThinkingBlock{"hmm"}, ai::TextBlock{" "},
                                             ai::TextBlock{"answer"}}));
    EXPECT_EQ(count_of(run.log.names(), "message_complete"), 1u);
    // After the retry's turn_start, numbered 2, come text_delta, message_complete, turn_end and
    // agent_end.
    EXPECT_EQ(run.log.lines().at(run.log.lines().size() - 5),
              R"({"data":{"turn":2},"event":"turn_start","id":null})");
}

TEST(AgentLoop, ToolCallsPrintedAsTextAreRun) {
    std::atomic<int> calls = 0;
    LoopRun run(
        {text_reply("[TOOL_CALL]<invoke name=\"grep\"></invoke>[/TOOL_CALL]"), text_reply("ok")},
        {counting_tool("grep", calls)});
    ASSERT_TRUE(run.go());
    EXPECT_EQ(calls, 1);
}

TEST(AgentLoop, AProviderErrorEndsTheRunWithItsText) {
    LoopRun run({error_reply(ai::LlmError(ai::LlmError::Kind::Unauthorized, "HTTP 401: bad key"))});
    auto history = run.go();
    ASSERT_FALSE(history);
    // The error text is the kind name, a colon and the provider's message.
    EXPECT_EQ(history.error(), "Unauthorized: HTTP 401: bad key");
    EXPECT_EQ(
        run.last_line(),
        R"({"data":{"error":"Unauthorized: HTTP 401: bad key","reason":"error"},"event":"agent_end","id":null})");
    auto names = run.log.names();
    // The failed turn emits no turn_end.
    EXPECT_EQ(count_of(names, "turn_end"), 0u);
}

TEST(AgentLoop, CancellingMidStreamAbortsWithTheHistorySoFar) {
    // One delta, then the stream blocks on the request token until it is cancelled, and ends with
    // Request aborted.
    LoopRun run({ScriptedReply{{ai::TextDelta{"par"}}, true}});
    // A copy of the run's token; copies share their cancellation, so cancelling this one cancels
    // the run.
    platform::CancellationToken cancel = run.config.cancel;
    EventSink inner = run.log.sink();
    run.config.on_event = [inner, cancel](AgentEvent event) {
        bool delta = std::holds_alternative<event::TextDelta>(event);
        // Logged before cancelling, so the delta appears in the sequence.
        inner(std::move(event));
        if (delta) cancel.cancel();
    };
    // The partial reply is dropped, and the run reports aborted, not error.
    EXPECT_EQ(run.go(), (std::vector<ai::Message>{user("hi")}));
    EXPECT_EQ(run.log.names(), (Names{"agent_start", "turn_start", "text_delta", "agent_end"}));
    EXPECT_EQ(run.last_line(), ABORTED);
}

TEST(AgentLoop, CancellingReachesARunningTool) {
    // Signals that the tool has started; the tool then blocks on the run's token.
    platform::CancellationToken waiting;
    auto tool = std::make_shared<FakeTool>(
        "wait", [waiting](const Json&, const platform::CancellationToken* cancel,
                          const tools::ProgressCallback&) {
            waiting.cancel();
            cancel->wait();
            return tools::ToolResult::error("cancelled");
        });
    LoopRun run({tool_reply({call("w", "wait")})}, {tool});
    platform::CancellationToken cancel = run.config.cancel;
    // jthread joins on destruction, after go() has returned.
    std::jthread canceller([waiting, cancel] {
        waiting.wait();
        cancel.cancel();
    });
    auto history = run.go();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 3u);  // the reply and the tool's answer are kept
    auto names = run.log.names();
    EXPECT_EQ(Names(names.end() - 4, names.end()),
              (Names{"tool_start", "tool_end", "turn_end", "agent_end"}));
    EXPECT_EQ(run.last_line(), ABORTED);
}

AgentCompactionConfig compaction_config(std::vector<std::string>& prompts) {
    AgentCompactionConfig config;
    // Records each prompt by reference and always returns SUM.
    config.summarizer = [&prompts](std::string prompt) -> std::expected<std::string, std::string> {
        prompts.push_back(std::move(prompt));
        return "SUM";
    };
    // A window of 1000 with no reserve, so usage above 1000 input tokens crosses the threshold;
    // keep_recent_tokens of 1 keeps the recent part minimal.
    config.context_window = 1000;
    config.reserve_tokens = 0;
    config.keep_recent_tokens = 1;
    return config;
}

TEST(AgentLoop, ThresholdCompactionRunsAtTheNextTurnHead) {
    std::atomic<int> calls = 0;
    std::vector<std::string> prompts;
    LoopRun run(
        {tool_reply({call("t1", "grep")}, ai::TokenUsage{1001, 1, {}, {}}), text_reply("end")},
        {counting_tool("grep", calls)});
    run.config.compaction = compaction_config(prompts);
    auto history = run.go();
    ASSERT_TRUE(history);
    ASSERT_EQ(prompts.size(), 1u);
    // The summarizer prompt ends with the folded message rendered as User: hi.
    EXPECT_TRUE(prompts[0].ends_with("历史会话：\nUser: hi"));
    auto requests = run.provider->requests();
    EXPECT_EQ(requests.at(1).system_prompt, compaction::inject_summary_into_prompt("base", "SUM"));
    // After folding hi (compacted 1, recent 2), the second request holds only the call and its
    // results, with SUM in the system prompt.
    EXPECT_EQ(requests.at(1).messages.size(), 2u);  // the tool call and its results
    auto lines = run.log.lines();
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            R"({"data":{"compacted":1,"reason":"Threshold","recent":2},"event":"compaction","id":null})"),
        lines.end());
    // The call, its results and the final text; hi is no longer kept.
    EXPECT_EQ(history->size(), 3u);
}

TEST(AgentLoop, EveryAddedMessageIsReportedWholeThoughCompactionFoldsIt) {
    std::atomic<int> calls = 0;
    std::vector<std::string> prompts;
    const ai::TokenUsage over{1001, 1, {}, {}};
    // Both tool replies cross the threshold, so compaction runs twice.
    LoopRun run({tool_reply({call("t1", "grep")}, over), tool_reply({call("t2", "grep")}, over),
                 text_reply("end")},
                {counting_tool("grep", calls)});
    run.config.compaction = compaction_config(prompts);
    std::vector<ai::Message> added;
    run.config.on_message_added = [&added](const ai::Message& message) { added.push_back(message); };
    auto history = run.go();
    ASSERT_TRUE(history);
    EXPECT_EQ(count_of(run.log.names(), "compaction"), 2u);
    // The initial hi is not reported; only messages the run adds are reported, each whole and in
    // order.
    ASSERT_EQ(added.size(), 5u);  // two calls, their results, the answer
    EXPECT_LT(history->size(), added.size());
    EXPECT_EQ(added.back(), history->back());
    EXPECT_TRUE(std::holds_alternative<ai::AssistantMessage>(added.at(0)));
    EXPECT_TRUE(std::holds_alternative<ai::UserMessage>(added.at(1)));
}

TEST(AgentLoop, OverflowCompactsOnceAndRepeatsTheRequest) {
    std::vector<std::string> prompts;
    auto overflow = [] {
        // A provider error whose message marks the prompt as too long.
        return error_reply(ai::LlmError::request_failed("HTTP 400: prompt is too long"));
    };
    LoopRun run({overflow(), text_reply("fits")});
    run.config.messages = {user("first"), user("second")};
    run.config.compaction = compaction_config(prompts);
    // Overflow recovery runs even when threshold compaction is disabled.
    run.config.compaction->enabled = false;  // overflow recovery needs only the presence
    // The old summary is injected into the first request and serves as the base of the update
    // prompt.
    run.config.compaction->previous_summary = compaction::CompactionData{"OLD", 0, std::nullopt};
    auto history = run.go();
    ASSERT_TRUE(history);
    // first is folded into SUM; second and the answer to the repeated request remain.
    EXPECT_EQ(
        *history,
        (std::vector<ai::Message>{
            user("second"),
            ai::AssistantMessage{{ai::TextBlock{"fits"}}, ai::StopReason::EndTurn, std::nullopt}}));
    ASSERT_EQ(prompts.size(), 1u);
    // The update prompt combines the previous summary with the one folded message.
    EXPECT_EQ(prompts[0], compaction::build_update_prompt("OLD", "User: first"));
    auto requests = run.provider->requests();
    EXPECT_EQ(requests.at(0).system_prompt, compaction::inject_summary_into_prompt("base", "OLD"));
    EXPECT_EQ(requests.at(1).system_prompt, compaction::inject_summary_into_prompt("base", "SUM"));
    EXPECT_EQ(count_of(run.log.names(), "compaction"), 1u);

    // Without a compaction config, the same error ends the run with its text.
    LoopRun plain({overflow()});
    auto failed = plain.go();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP request failed: HTTP 400: prompt is too long");
}

TEST(AgentLoop, DiscoveredDeferredToolsAreOfferedFromTheNextTurn) {
    auto search = std::make_shared<FakeTool>(
        "tool_search",
        [](const Json&, const platform::CancellationToken*, const tools::ProgressCallback&) {
            return tools::ToolResult::text(R"({"matches":[{"name":"web_fetch"}]})");
        });
    auto fetch = echo_tool("web_fetch");
    // Deferred, so request 0 offers only tool_search.
    fetch->deferred_ = true;
    LoopRun run({tool_reply({call("s", "tool_search")}), text_reply("ok")}, {fetch, search});
    ASSERT_TRUE(run.go());
    EXPECT_EQ(run.tool_names_of_request(0), (Names{"tool_search"}));
    // The search result names web_fetch, so request 1 offers it after the visible tools.
    EXPECT_EQ(run.tool_names_of_request(1), (Names{"tool_search", "web_fetch"}));
}

}  // namespace
}  // namespace agent
