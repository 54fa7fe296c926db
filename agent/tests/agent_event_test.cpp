/*
 * Pins the exact wire text of every agent event kind by serializing each one with request id "r1"
 * and comparing compact JSON strings. Keys come out sorted and without spaces. Absent usage is
 * omitted, while an absent error, reason or source is written as null. A second test checks that a
 * missing request id serializes as null and that an end reason serializes as a bare string.
 */
#include "agent/agent_event.h"

#include <gtest/gtest.h>

#include "platform/json_writer.h"

namespace agent {
namespace {

// A shared call whose input keys come out sorted, "b" before "pattern", in every tool event.
tools::ToolCall call() { return {"c1", "grep", {{"pattern", "x"}, {"b", 1}}}; }

TEST(AgentEventWire, EveryKindHasItsExactLine) {
    tools::ToolResult result{
        {tools::ToolContent::text("hi"), tools::ToolContent::image("AA", "image/png")}, false};
    // TokenUsage{3, 4, nullopt, 5}: the absent third field is omitted, and the fourth appears as
    // cache_read_input_tokens 5.
    ai::AssistantMessage with_usage{
        {ai::TextBlock{"t"}}, ai::StopReason::EndTurn, ai::TokenUsage{3, 4, std::nullopt, 5}};
    // A message with no usage has no usage key at all, while its missing stop reason appears as
    // null.
    ai::AssistantMessage bare{{}, std::nullopt, std::nullopt};
    struct Case {
        AgentEvent event;
        const char* line;
    };
    // AgentStart has no data key; text deltas carry their raw string as data, even when it is
    // empty. Compaction reasons keep their capitalized names, unlike the other enum values.
    const Case cases[] = {
        {event::AgentStart{}, R"({"event":"agent_start","id":"r1"})"},
        {event::AgentEnd{AgentEndReason::completed, std::nullopt},
         R"({"data":{"error":null,"reason":"completed"},"event":"agent_end","id":"r1"})"},
        {event::AgentEnd{AgentEndReason::error, "boom"},
         R"({"data":{"error":"boom","reason":"error"},"event":"agent_end","id":"r1"})"},
        {event::TurnStart{2}, R"({"data":{"turn":2},"event":"turn_start","id":"r1"})"},
        {event::TurnEnd{2}, R"({"data":{"turn":2},"event":"turn_end","id":"r1"})"},
        {event::TextDelta{""}, R"({"data":"","event":"text_delta","id":"r1"})"},
        {event::ThinkingDelta{"hm"}, R"({"data":"hm","event":"thinking_delta","id":"r1"})"},
        {event::ToolCallStart{"t"},
         R"({"data":{"tool_id":"t"},"event":"tool_call_start","id":"r1"})"},
        {event::ToolUseStart{"t", "ls"},
         R"({"data":{"name":"ls","tool_id":"t"},"event":"tool_use_start","id":"r1"})"},
        {event::ToolInputDelta{"t", "{\"a"},
         R"({"data":{"partial_json":"{\"a","tool_id":"t"},"event":"tool_input_delta","id":"r1"})"},
        {event::MessageComplete{with_usage},
         R"({"data":{"content":[{"text":"t","type":"text"}],"stop_reason":"end_turn","usage":{"cache_read_input_tokens":5,"input_tokens":3,"output_tokens":4}},"event":"message_complete","id":"r1"})"},
        {event::MessageComplete{bare},
         R"({"data":{"content":[],"stop_reason":null},"event":"message_complete","id":"r1"})"},
        {event::ToolStart{call()},
         R"({"data":{"id":"c1","input":{"b":1,"pattern":"x"},"name":"grep"},"event":"tool_start","id":"r1"})"},
        {event::ToolEnd{call(), result},
         R"({"data":{"id":"c1","input":{"b":1,"pattern":"x"},"name":"grep","result":{"content":[{"text":"hi","type":"text"},{"data":"AA","media_type":"image/png","type":"image"}],"is_error":false}},"event":"tool_end","id":"r1"})"},
        {event::ToolUpdate{call(), tools::ToolResult::error("x")},
         R"({"data":{"id":"c1","input":{"b":1,"pattern":"x"},"name":"grep","result":{"content":[{"text":"x","type":"text"}],"is_error":true}},"event":"tool_update","id":"r1"})"},
        {event::ToolBlocked{call(), std::nullopt, std::nullopt},
         R"({"data":{"id":"c1","input":{"b":1,"pattern":"x"},"name":"grep","reason":null,"source":null},"event":"tool_blocked","id":"r1"})"},
        {event::ToolBlocked{call(), "blocked by hook", tools::ToolBlockSource::policy_deny},
         R"({"data":{"id":"c1","input":{"b":1,"pattern":"x"},"name":"grep","reason":"blocked by hook","source":"policy_deny"},"event":"tool_blocked","id":"r1"})"},
        {event::Usage{ai::TokenUsage{1, 2, std::nullopt, std::nullopt}},
         R"({"data":{"input_tokens":1,"output_tokens":2},"event":"usage","id":"r1"})"},
        {event::Compaction{CompactionReason::Threshold, 4, 3},
         R"({"data":{"compacted":4,"reason":"Threshold","recent":3},"event":"compaction","id":"r1"})"},
        {event::Compaction{CompactionReason::Overflow, 0, 1},
         R"({"data":{"compacted":0,"reason":"Overflow","recent":1},"event":"compaction","id":"r1"})"},
    };
    // Exact string equality, so key order, spacing and the absence of keys all matter.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::write_json(serialize_event("r1", c.event)), c.line);
    }
}

// A missing request id still writes an id key, set to null.
TEST(AgentEventWire, MissingRequestIdIsNull) {
    EXPECT_EQ(platform::write_json(serialize_event(std::nullopt, event::AgentStart{})),
              R"({"event":"agent_start","id":null})");
    EXPECT_EQ(platform::write_json(to_json(AgentEndReason::max_turns)), R"("max_turns")");
}

}  // namespace
}  // namespace agent
