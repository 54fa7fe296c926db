/*
 * Table-tests maybe_append_final_reply_fallback: for each history and end reason it checks whether
 * one of the three texts in FinalReplyFallbackParams is chosen. When one is, it must come back as
 * an end-turn assistant message that is also appended to the history; when none is, the history
 * must stay as it was.
 */
#include <gtest/gtest.h>

#include "cli-core/handler/agent/final_reply_fallback.h"

namespace cli_core::agent {
namespace {

using ::agent::AgentEndReason;

ai::Message assistant(std::vector<ai::ContentBlock> blocks) {
    return ai::AssistantMessage{std::move(blocks), ai::StopReason::ToolUse, std::nullopt};
}

// A user turn answering a call that a hook refused, stored as the loop stores it.
ai::Message refused(std::string_view source, bool as_blocks = true) {
    std::string record = R"({"kind":"tool_blocked","reason":"r","source":")" +
                         std::string(source) + R"("})";
    ai::ToolResultContent content{record};
    // The same refusal record is tried both as a list of result blocks and as plain content, and
    // the cases expect its source to be found in either shape.
    if (as_blocks) content = {std::vector<ai::ToolResultBlock>{ai::TextBlock{record}}};
    return ai::UserMessage{std::vector<ai::UserContentBlock>{
        ai::ToolResultUserBlock{"t", std::move(content), true}}};
}

const ai::Message kCall = assistant({ai::ToolUseBlock{"t", "write", nlohmann::json::object()}});
// Distinct markers in the order empty, max-turns, denied show which text was picked; a case that
// leaves one of them empty means that text is not configured, and then no reply is added.
const FinalReplyFallbackParams kAll{"EMPTY", "TURNS", "DENIED"};

TEST(FinalReplyFallbackTest, ChoosesTheTextByRefusalAndEndReason) {
    struct Case {
        const char* name;
        std::vector<ai::Message> messages;
        AgentEndReason reason;
        FinalReplyFallbackParams params;
        std::optional<std::string> expected;
    };
    // In "latest refusal decides" a human deny is followed by a policy deny, so only the later one
    // counts and the max_turns ending picks TURNS; a thinking block counts as a reply, but
    // whitespace-only text does not.
    const Case cases[] = {
        {"empty ending", {ai::UserMessage{"hi"}, kCall}, AgentEndReason::completed, kAll, "EMPTY"},
        {"aborted", {ai::UserMessage{"hi"}}, AgentEndReason::aborted, kAll, "EMPTY"},
        {"turns spent", {kCall}, AgentEndReason::max_turns, kAll, "TURNS"},
        {"turns spent, no text", {kCall}, AgentEndReason::max_turns, {"EMPTY", {}, "DENIED"}, {}},
        {"human deny", {kCall, refused("explicit_human_deny")}, AgentEndReason::completed, kAll,
         "DENIED"},
        {"human deny as plain text", {kCall, refused("explicit_human_deny", false)},
         AgentEndReason::completed, kAll, "DENIED"},
        {"human deny, no text", {kCall, refused("explicit_human_deny")}, AgentEndReason::completed,
         {"EMPTY", "TURNS", {}}, {}},
        {"latest refusal decides",
         {kCall, refused("explicit_human_deny"), kCall, refused("policy_deny")},
         AgentEndReason::max_turns, kAll, "TURNS"},
        {"earlier answer", {assistant({ai::TextBlock{"old answer"}}), kCall},
         AgentEndReason::completed, kAll, {}},
        {"thinking counts", {assistant({ai::ThinkingBlock{"hmm"}})}, AgentEndReason::completed,
         kAll, {}},
        {"blank text does not", {assistant({ai::TextBlock{" \n\t"}})}, AgentEndReason::completed,
         kAll, "EMPTY"},
    };
    for (const Case& c : cases) {
        std::vector<ai::Message> messages = c.messages;
        auto reply = maybe_append_final_reply_fallback(messages, c.reason, c.params);
        ASSERT_EQ(reply.has_value(), c.expected.has_value()) << c.name;
        if (!reply) {
            // With no reply, the helper must leave the history exactly as it was.
            EXPECT_EQ(messages, c.messages) << c.name;
            continue;
        }
        // In every chosen case the fallback is a single text block with EndTurn, whatever stop
        // reason the history ended on.
        const ai::AssistantMessage expected{{ai::TextBlock{*c.expected}}, ai::StopReason::EndTurn,
                                            std::nullopt};
        EXPECT_EQ(*reply, expected) << c.name;
        EXPECT_EQ(messages.back(), ai::Message(expected)) << c.name;
        EXPECT_EQ(messages.size(), c.messages.size() + 1) << c.name;
    }
}

}  // namespace
}  // namespace cli_core::agent
