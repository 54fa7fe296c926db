/*
 * Tests execute_single_tool and execute_tools_concurrently against a fake echo tool, with an
 * EventLog recording every event sent to the sink. The helpers build before-hooks that replace the
 * input, pass it on, or block the call, and they can record the arguments each hook saw. Fixture
 * runs one call with id c1 and input {"v":0}. The tests check the order of hook calls, the events
 * emitted, the shaped result text and keep_going.
 */
#include "agent/tool_execution.h"

#include <gtest/gtest.h>

#include "agent/tests/event_log.h"
#include "agent/tests/fake_provider.h"
#include "agent/tool_result_shaping.h"

namespace agent {
namespace {

using Json = nlohmann::json;
using testing::EventLog;
using testing::FakeTool;
using tools::PreToolUseResult;
using tools::ToolCall;
using tools::ToolResult;
using Names = std::vector<std::string>;

// A tool that answers with its input as text, after one progress report.
ToolMap echo_input_tools() {
    auto tool =
        std::make_shared<FakeTool>("echo", [](const Json& input, const platform::CancellationToken*,
                                              const tools::ProgressCallback& progress) {
            // This progress report becomes a tool_update event between tool_start and tool_end.
            progress(ToolResult::text("working"));
            return ToolResult::text(input.dump());
        });
    return {{"echo", tool}};
}

// Replaces the input without blocking; `seen`, when given, records what the hook received before
// replacing it.
BeforeToolHook replacing(Json input, std::vector<Json>* seen = nullptr) {
    return [input, seen](const ToolCall& call) {
        if (seen != nullptr) seen->push_back(call.arguments);
        return PreToolUseResult{false, std::nullopt, std::nullopt, input};
    };
}

BeforeToolHook passing(std::vector<Json>* seen) {
    return [seen](const ToolCall& call) {
        seen->push_back(call.arguments);
        return PreToolUseResult{};
    };
}

// Blocks with an optional source and reason; leaving the reason out lets the executor use its
// default text.
BeforeToolHook blocking(std::optional<tools::ToolBlockSource> source,
                        std::optional<std::string> reason = std::nullopt) {
    return [source, reason](const ToolCall&) {
        return PreToolUseResult{true, reason, source, std::nullopt};
    };
}

std::string text_of(const ToolExecution& execution) { return execution.block.content.as_text(); }

// Each Fixture owns its log and token, so cancelling or logging in one run leaves a second Fixture
// untouched.
struct Fixture {
    ToolMap tools = echo_input_tools();
    platform::CancellationToken cancel;
    EventLog log;
    EventSink sink = log.sink();

    ToolExecution run(ToolHooks hooks, std::string name = "echo") {
        return execute_single_tool(ToolCall{"c1", std::move(name), {{"v", 0}}}, tools, cancel, sink,
                                   hooks);
    }
};

// With no hooks, the events are start, one update from the progress callback, then end, and the
// echo shows the tool got the original input.
TEST(ToolExecution, RunsTheToolWithProgressAndEvents) {
    Fixture f;
    auto out = f.run({});
    EXPECT_TRUE(out.keep_going);
    EXPECT_EQ(text_of(out), R"({"v":0})");
    EXPECT_EQ(
        f.log.lines(),
        (Names{
            R"({"data":{"id":"c1","input":{"v":0},"name":"echo"},"event":"tool_start","id":null})",
            R"({"data":{"id":"c1","input":{"v":0},"name":"echo","result":{"content":[{"text":"working","type":"text"}],"is_error":false}},"event":"tool_update","id":null})",
            R"({"data":{"id":"c1","input":{"v":0},"name":"echo","result":{"content":[{"text":"{\"v\":0}","type":"text"}],"is_error":false}},"event":"tool_end","id":null})"}));
}

// Hooks 1 and 3 replace and hooks 2 and 4 pass, so each sees the latest replacement: seen is v0,
// v1, v1, v2, and the tool runs with v2.
TEST(ToolExecution, EachHookSeesTheInputEarlierHooksPutInPlace) {
    Fixture f;
    std::vector<Json> seen;
    auto out = f.run({{replacing({{"v", 1}}, &seen), passing(&seen), replacing({{"v", 2}}, &seen),
                       passing(&seen)},
                      {}});
    EXPECT_EQ(seen, (std::vector<Json>{{{"v", 0}}, {{"v", 1}}, {{"v", 1}}, {{"v", 2}}}));
    EXPECT_EQ(text_of(out), R"({"v":2})");
}

// The block event carries the original input {"v":0}, not the replacement, and no tool_start is
// sent because the tool never runs.
TEST(ToolExecution, BlockingHookStopsTheCallWithTheReceivedInput) {
    Fixture f;
    auto out = f.run({{replacing({{"v", 1}}), blocking(std::nullopt)}, {}});
    EXPECT_FALSE(out.keep_going);
    EXPECT_TRUE(out.block.is_error);
    EXPECT_EQ(text_of(out), R"({"kind":"tool_blocked","reason":"blocked by hook","source":null})");
    EXPECT_EQ(
        f.log.lines(),
        (Names{
            R"({"data":{"id":"c1","input":{"v":0},"name":"echo","reason":"blocked by hook","source":null},"event":"tool_blocked","id":null})"}));
}

// A reason and source given by the hook replace the defaults in both the event and the result
// JSON.
TEST(ToolExecution, AHooksOwnReasonReachesTheEventAndTheResult) {
    Fixture f;
    auto out = f.run({{blocking(tools::ToolBlockSource::policy_deny, "no")}, {}});
    EXPECT_EQ(text_of(out), R"({"kind":"tool_blocked","reason":"no","source":"policy_deny"})");
    EXPECT_EQ(
        f.log.lines(),
        (Names{
            R"({"data":{"id":"c1","input":{"v":0},"name":"echo","reason":"no","source":"policy_deny"},"event":"tool_blocked","id":null})"}));
}

// Hooks run before the name lookup, so a blocking hook still wins for an unknown name. With no
// hooks, an unknown name gives an error but keeps keep_going true. Once cancelled, the call ends
// as Aborted before any hook runs, so only the first run's tool_blocked event is logged.
TEST(ToolExecution, UnknownToolAndCancelledRunGiveErrorsWithoutEvents) {
    Fixture f;
    auto unknown = f.run({{blocking(std::nullopt)}, {}}, "missing");
    EXPECT_FALSE(unknown.keep_going);  // the hook runs before the lookup
    auto missing = f.run({}, "missing");
    EXPECT_TRUE(missing.keep_going);
    EXPECT_EQ(text_of(missing), "Unknown tool: missing");
    EXPECT_TRUE(missing.block.is_error);
    f.cancel.cancel();
    auto aborted = f.run({{blocking(std::nullopt)}, {}});
    EXPECT_TRUE(aborted.keep_going);
    EXPECT_EQ(text_of(aborted), "Aborted");
    EXPECT_EQ(f.log.names(), (Names{"tool_blocked"}));
}

// After-hooks chain. deny turns the result into a denial, heal then replaces it, and only the
// final result is checked for denial. With deny alone, the call is blocked after the tool ran, so
// start and update come before tool_blocked and no tool_end is sent.
TEST(ToolExecution, AfterHooksChainAndAHumanDenialBlocks) {
    Fixture f;
    AfterToolHook deny = [](const ToolCall&, ToolResult) {
        return ToolResult::error(" Permission denied: user said no");
    };
    AfterToolHook heal = [](const ToolCall& call, ToolResult result) {
        EXPECT_TRUE(result.is_error);
        return ToolResult::text("healed " + call.name);
    };
    auto healed = f.run({{}, {deny, heal}});
    EXPECT_TRUE(healed.keep_going);
    EXPECT_EQ(text_of(healed), "healed echo");

    Fixture g;
    auto denied = g.run({{}, {deny}});
    EXPECT_FALSE(denied.keep_going);
    EXPECT_EQ(
        text_of(denied),
        R"({"kind":"tool_blocked","reason":"blocked by explicit human deny","source":"explicit_human_deny"})");
    EXPECT_EQ(g.log.names(), (Names{"tool_start", "tool_update", "tool_blocked"}));
}

TEST(ToolExecution, ConcurrentCallsWaitForEachOtherAndKeepCallOrder) {
    // Each tool finishes only once the other has started: run one after the other,
    // they would never finish.
    platform::CancellationToken a_started, b_started;
    auto waiter = [](platform::CancellationToken mine, platform::CancellationToken other,
                     std::string answer) {
        return std::make_shared<FakeTool>(
            answer,
            [=](const Json&, const platform::CancellationToken*, const tools::ProgressCallback&) {
                mine.cancel();
                other.wait();
                return ToolResult::text(answer);
            });
    };
    ToolMap tools{{"a", waiter(a_started, b_started, "a")},
                  {"b", waiter(b_started, a_started, "b")}};
    // The calls are listed b before a, so the output must follow this list, not the order in which
    // they finish or the map's order.
    std::vector<ai::ToolUseBlock> calls{{"1", "b", Json::object()}, {"2", "a", Json::object()}};
    EventLog log;
    auto out =
        execute_tools_concurrently(calls, tools, platform::CancellationToken{}, log.sink(), {});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(text_of(out[0]), "b");
    EXPECT_EQ(out[0].block.tool_use_id, "1");
    EXPECT_EQ(text_of(out[1]), "a");
}

}  // namespace
}  // namespace agent
