/*
 * Turns each alternative of the AgentEvent variant into its wire form. The name comes from a table
 * indexed by the variant's index, and the payload from the data_of overload that std::visit picks.
 * serialize_event puts the request id, the name and the payload into one object and leaves the
 * payload out for agent_start. Tool events share one call shape (id, name, input); end and update
 * events add the serialized result.
 */
#include "agent/agent_event.h"

#include <array>

namespace agent {

namespace {

using Json = nlohmann::json;

// Each name's position must equal its alternative's index in AgentEvent, and the size matches the
// variant's 16 alternatives. Adding or reordering an alternative without changing this table sends
// the wrong name.
constexpr std::array<std::string_view, 16> EVENT_NAMES = {
    "agent_start",      "agent_end",        "turn_start",      "turn_end",
    "text_delta",       "thinking_delta",   "tool_call_start", "tool_use_start",
    "tool_input_delta", "message_complete", "tool_start",      "tool_end",
    "tool_update",      "tool_blocked",     "usage",           "compaction",
};

// Absent text becomes JSON null rather than a missing key, so readers always find the key.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json call_data(const tools::ToolCall& call) {
    return Json{{"id", call.id}, {"name", call.name}, {"input", call.arguments}};
}

Json call_data(const tools::ToolCall& call, const tools::ToolResult& result) {
    Json data = call_data(call);
    data["result"] = tools::to_json(result);
    return data;
}

// serialize_event never uses this result, because it skips data for AgentStart. The overload still
// has to exist, since the visiting lambda must compile for every alternative.
Json data_of(const event::AgentStart&) { return nullptr; }
Json data_of(const event::AgentEnd& e) {
    return Json{{"reason", to_string(e.reason)}, {"error", optional_text(e.error)}};
}
Json data_of(const event::TurnStart& e) { return Json{{"turn", e.turn}}; }
Json data_of(const event::TurnEnd& e) { return Json{{"turn", e.turn}}; }
// Both kinds of delta send the bare string as data, not an object.
Json data_of(const event::TextDelta& e) { return e.text; }
Json data_of(const event::ThinkingDelta& e) { return e.text; }
Json data_of(const event::ToolCallStart& e) { return Json{{"tool_id", e.tool_id}}; }
Json data_of(const event::ToolUseStart& e) {
    return Json{{"tool_id", e.tool_id}, {"name", e.name}};
}
Json data_of(const event::ToolInputDelta& e) {
    return Json{{"tool_id", e.tool_id}, {"partial_json", e.partial_json}};
}
Json data_of(const event::MessageComplete& e) { return ai::to_json(e.message); }
Json data_of(const event::ToolStart& e) { return call_data(e.call); }
Json data_of(const event::ToolEnd& e) { return call_data(e.call, e.result); }
Json data_of(const event::ToolUpdate& e) { return call_data(e.call, e.result); }
Json data_of(const event::ToolBlocked& e) {
    Json data = call_data(e.call);
    data["reason"] = optional_text(e.reason);
    data["source"] = e.source ? Json(tools::to_string(*e.source)) : Json(nullptr);
    return data;
}
Json data_of(const event::Usage& e) { return ai::to_json(e.usage); }
Json data_of(const event::Compaction& e) {
    return Json{{"reason", to_string(e.reason)}, {"compacted", e.compacted}, {"recent", e.recent}};
}

}  // namespace

std::string_view to_string(AgentEndReason reason) {
    static constexpr std::array<std::string_view, 4> TEXTS = {"completed", "max_turns", "aborted",
                                                              "error"};
    // The enumerator's value indexes the array, so the array must follow the enum's declaration
    // order; for example, aborted is 2, which gives "aborted".
    return TEXTS[static_cast<std::size_t>(reason)];
}

Json to_json(AgentEndReason reason) { return to_string(reason); }

std::string_view to_string(CompactionReason reason) {
    // Any value other than Threshold yields "Overflow".
    return reason == CompactionReason::Threshold ? "Threshold" : "Overflow";
}

std::string_view event_name(const AgentEvent& event) { return EVENT_NAMES[event.index()]; }

Json serialize_event(const std::optional<std::string>& request_id, const AgentEvent& event) {
    Json line = Json::object();
    line["id"] = optional_text(request_id);
    line["event"] = event_name(event);
    // agent_start gets no "data" key at all. Other events always have the key, even when their
    // payload is null.
    if (!std::holds_alternative<event::AgentStart>(event)) {
        line["data"] = std::visit([](const auto& e) { return data_of(e); }, event);
    }
    return line;
}

}  // namespace agent
