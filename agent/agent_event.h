// The progress notifications of one agent run and their JSON form on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/types.h"
#include "tools/framework/tool_call.h"
#include "tools/framework/tool_result.h"

namespace agent {

// Why a run ended.
enum class AgentEndReason { completed, max_turns, aborted, error };

// Why a compaction ran: the history crossed the threshold, or the provider reported
// that the context window overflowed.
enum class CompactionReason { Threshold, Overflow };

// "completed", "max_turns", "aborted", "error".
std::string_view to_string(AgentEndReason reason);
nlohmann::json to_json(AgentEndReason reason);
// "Threshold" or "Overflow".
std::string_view to_string(CompactionReason reason);

namespace event {

struct AgentStart {};
struct AgentEnd {
    AgentEndReason reason = AgentEndReason::completed;
    std::optional<std::string> error;
};
struct TurnStart {
    std::uint32_t turn = 0;
};
struct TurnEnd {
    std::uint32_t turn = 0;
};
struct TextDelta {
    std::string text;
};
struct ThinkingDelta {
    std::string text;
};
struct ToolCallStart {
    std::string tool_id;
};
struct ToolUseStart {
    std::string tool_id;
    std::string name;
};
struct ToolInputDelta {
    std::string tool_id;
    std::string partial_json;
};
struct MessageComplete {
    ai::AssistantMessage message;
};
struct ToolStart {
    tools::ToolCall call;
};
struct ToolEnd {
    tools::ToolCall call;
    tools::ToolResult result;
};
struct ToolUpdate {
    tools::ToolCall call;
    tools::ToolResult result;  // a partial result
};
struct ToolBlocked {
    tools::ToolCall call;
    std::optional<std::string> reason;
    std::optional<tools::ToolBlockSource> source;
};
struct Usage {
    ai::TokenUsage usage;
};
struct Compaction {
    CompactionReason reason = CompactionReason::Threshold;
    std::uint64_t compacted = 0;  // older messages folded into the summary
    std::uint64_t recent = 0;     // messages kept after the cut
};

}  // namespace event

using AgentEvent =
    std::variant<event::AgentStart, event::AgentEnd, event::TurnStart, event::TurnEnd,
                 event::TextDelta, event::ThinkingDelta, event::ToolCallStart, event::ToolUseStart,
                 event::ToolInputDelta, event::MessageComplete, event::ToolStart, event::ToolEnd,
                 event::ToolUpdate, event::ToolBlocked, event::Usage, event::Compaction>;

// Receives every event of a run as it happens. The run calls it from its own thread
// and from the threads of its tool calls, never two calls at once, and in each
// thread's order. It must not block for long and must not throw.
using EventSink = std::function<void(AgentEvent)>;

// The wire name of an event, e.g. "turn_start"; the end of a turn is "turn_end".
std::string_view event_name(const AgentEvent& event);

// The event line object {"data", "event", "id"}: "id" is the request's id or null,
// "data" is left out for agent_start. Never fails.
nlohmann::json serialize_event(const std::optional<std::string>& request_id,
                               const AgentEvent& event);

}  // namespace agent
