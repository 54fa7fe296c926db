/*
 * Unit tests for pieces an agent run is built from. RunRecord decides which compaction summary a
 * run stores. The capability block hook refuses named tools, and the runtime pre- and post-tool
 * hooks run trusted hook commands. ProfileGuardedTool and filter_by_profile restrict tools under
 * the cloud profile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "cli-core/handler/agent/profile_guarded_tool.h"
#include "cli-core/handler/agent/run_record.h"
#include "cli-core/handler/agent/runtime_hooks.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace cli_core::agent {
namespace {

using nlohmann::json;

TEST(RunRecordTest, TheStoredRecordCoversWhatItsSummaryCovers) {
    struct Step {
        std::optional<std::string> summary;  // written by the summariser before the fold
        std::uint64_t folded;
    };
    struct Case {
        const char* name;
        std::optional<compaction::CompactionData> stored;
        std::vector<Step> steps;
        std::optional<compaction::CompactionData> expected;
    };
    // The stored record carries a timestamp, but no expected record does, so the stored time is
    // never carried over.
    const compaction::CompactionData old{"OLD", 9, "2026-01-01T00:00:00Z"};
    // A summary counts only toward the fold that follows it. A fold of 0 drops the pending
    // summary, and folds in one run add up (4 + 3 = 7). A fold with no new summary keeps the
    // stored summary and its count of 9 rather than the 5 just folded.
    const Case cases[] = {
        {"no compaction", old, {}, {}},
        {"nothing cut", old, {{{}, 0}}, {}},
        {"first summary", {}, {{"S1", 4}}, compaction::CompactionData{"S1", 4, {}}},
        {"two folds in one run", {}, {{"S1", 4}, {"S2", 3}}, compaction::CompactionData{"S2", 7, {}}},
        {"stored summary reused keeps its count", old, {{{}, 5}},
         compaction::CompactionData{"OLD", 9, {}}},
        {"stored summary updated", old, {{"NEW", 12}}, compaction::CompactionData{"NEW", 12, {}}},
        {"summary of a failed fold belongs to no fold", {}, {{"LOST", 0}, {{}, 0}, {"S", 2}},
         compaction::CompactionData{"S", 2, {}}},
    };
    for (const Case& c : cases) {
        // The record starts from what the session already stores.
        auto record = std::make_shared<RunRecord>(c.stored);
        // The wrapped summariser returns its prompt, so the summary the record sees is the step's
        // own text.
        auto summarizer = recording_summarizer(
            [](std::string prompt) -> std::expected<std::string, std::string> { return prompt; },
            record);
        for (const Step& step : c.steps) {
            if (step.summary) {
                ASSERT_TRUE(summarizer(*step.summary));
            }
            record->compacted(step.folded);
        }
        // Empty when the run has nothing new to store, even if a stored record exists.
        EXPECT_EQ(record->summary_record(), c.expected) << c.name;
    }
}

TEST(CapabilityBlockHookTest, RefusesExactlyTheNamedTools) {
    // The profile name only appears in the refusal reason.
    auto hook = build_capability_block_hook({"write"}, "interactive-chat");
    auto refused = hook(tools::ToolCall{"1", "write", json::object()});
    EXPECT_TRUE(refused.blocked);
    EXPECT_EQ(refused.reason,
              "Tool \"write\" is disabled by the interactive-chat session capability profile.");
    EXPECT_EQ(refused.block_source, tools::ToolBlockSource::policy_deny);
    EXPECT_FALSE(refused.replacement_input);
    // Matching is exact and case-sensitive: read and Write both pass, with every field of the
    // answer empty.
    for (const char* name : {"read", "Write"}) {
        auto passed = hook(tools::ToolCall{"2", name, json::object()});
        EXPECT_FALSE(passed.blocked || passed.reason || passed.block_source ||
                     passed.replacement_input)
            << name;
    }
}

// A hook entry already marked trusted, keyed by its command so the two entries in a case differ.
config::hooks::HookDiscoveryEntry hook_command(config::hooks::HookEventName event,
                                               std::string command) {
    config::hooks::HookDiscoveryEntry entry;
    entry.key = "k:" + command;
    entry.event_name = event;
    entry.handler.command.command = std::move(command);
    entry.trust_status = config::hooks::HookTrustStatus::Trusted;
    return entry;
}

TEST(RuntimeToolHooksTest, CommandsSeeThePayloadAndDecideTheCall) {
    using config::hooks::HookEventName;
    testkit::TempDir dir;
    const std::string seen = (dir.path() / "seen").string();
    struct Case {
        std::string reply;
        bool blocked;
        std::optional<std::string> reason;
        std::optional<json> input;
    };
    // continue false blocks the call, with a default reason when none is given. A toolInput
    // without continue false replaces the input and drops the reason. Empty output leaves the call
    // alone.
    const Case cases[] = {
        {R"({"continue": false})", true, "blocked by hook", {}},
        {R"({"continue": false, "reason": "no"})", true, "no", {}},
        {R"({"toolInput": {"path": "x"}, "reason": "dropped"})", false, {}, json{{"path", "x"}}},
        {"", false, {}, {}},
    };
    for (const Case& c : cases) {
        // The PreToolUse command saves its stdin and prints the case's reply. The PostToolUse
        // command saves its stdin and asks to stop, yet the result below passes unchanged.
        auto entries = std::make_shared<const std::vector<config::hooks::HookDiscoveryEntry>>(
            std::vector{hook_command(HookEventName::PreToolUse,
                                     "cat > " + seen + "; printf '%s' '" + c.reply + "'"),
                        hook_command(HookEventName::PostToolUse,
                                     "cat > " + seen + ".post; echo '{\"continue\": false}'")});
        std::vector<std::string> reports;
        RuntimeHookContext context{entries,
                                   dir.path().string(),
                                   [&reports](const config::hooks::HookRuntimeEvent& event) {
                                       // Each hook run reports its key, collected here to count
                                       // the started and completed reports.
                                       reports.push_back(event.run.key);
                                   },
                                   "s1",
                                   "m1",
                                   {}};
        const tools::ToolCall call{"c", "read", json{{"file_path", "a"}}};
        auto answer = build_runtime_pre_tool_hook(context)(call);
        EXPECT_EQ(answer.blocked, c.blocked) << c.reply;
        EXPECT_EQ(answer.reason, c.reason) << c.reply;
        EXPECT_EQ(answer.replacement_input, c.input) << c.reply;
        EXPECT_EQ(answer.block_source, c.blocked ? std::optional(tools::ToolBlockSource::policy_deny)
                                                 : std::nullopt);
        // The post hook's continue false neither alters nor blocks a result that was already
        // produced.
        auto result = build_runtime_post_tool_hook(context)(call, tools::ToolResult::text("out"));
        EXPECT_EQ(result, tools::ToolResult::text("out"));
        EXPECT_EQ(reports.size(), 4u);  // started and completed, twice
    }
    // The payloads the hooks received: the pre hook sees the tool name and input, and the post
    // hook also gets the result as JSON. The files hold only the last case's run, but every case
    // sends the same payload.
    const json pre = {{"cwd", dir.path().string()}, {"hook_event_name", "PreToolUse"},
                      {"model", "m1"},              {"session_id", "s1"},
                      {"tool_input", {{"file_path", "a"}}}, {"tool_name", "read"}};
    json post = pre;
    post["hook_event_name"] = "PostToolUse";
    post["tool_response"] = json::parse(R"({"content":[{"text":"out","type":"text"}],"is_error":false})");
    EXPECT_EQ(json::parse(testkit::read_text_file(seen)), pre);
    EXPECT_EQ(json::parse(testkit::read_text_file(seen + ".post")), post);
}

// Answers every call with its own input, counting the calls.
class EchoTool final : public tools::Tool {
public:
    explicit EchoTool(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::string description() const override { return "echoes"; }
    json parameters() const override { return {{"type", "object"}}; }
    // Non-default answers for the optional properties give the schema comparison below something
    // to differ on.
    bool deferred() const override { return true; }
    std::vector<std::string> tags() const override { return {"t"}; }
    std::optional<std::string> prompt_snippet() const override { return "snip"; }
    std::optional<std::vector<std::string>> prompt_guidelines() const override {
        return std::vector<std::string>{"g"};
    }
    tools::ToolResult execute(json input, const platform::CancellationToken*,
                              const tools::ProgressCallback&) const override {
        ++calls;
        return tools::ToolResult::text(input.dump());
    }
    // Counts the calls, so the test can show that refused cloud calls never reach the inner tool.
    mutable std::atomic<int> calls = 0;

private:
    std::string name_;
};

TEST(ProfileGuardedToolTest, LocalForwardsAndCloudChecksFirst) {
    testkit::TempDir dir;
    const std::string cwd = dir.path().string();
    auto inner = std::make_shared<EchoTool>("read");
    // Under Local the wrapper has the inner tool's schema and forwards the input unchanged.
    ProfileGuardedTool local(cwd, std::nullopt, RuntimeProfile::Local, inner);
    EXPECT_EQ(tools::tool_to_schema(local), tools::tool_to_schema(*inner));
    EXPECT_EQ(local.execute(json{{"x", 1}}, nullptr, {}), tools::ToolResult::text(R"({"x":1})"));

    // Under Cloud, file_path must be present and inside the given workspace; a refused call gets
    // an error result instead of running the tool.
    ProfileGuardedTool cloud(cwd, cwd, RuntimeProfile::Cloud, inner);
    EXPECT_EQ(cloud.execute(json::object(), nullptr, {}),
              tools::ToolResult::error("missing params.file_path"));
    EXPECT_EQ(cloud.execute(json{{"file_path", "/etc/passwd"}}, nullptr, {}),
              tools::ToolResult::error("path is outside cloud workspace: /etc/passwd"));
    // Only the Local call reached the inner tool.
    EXPECT_EQ(inner->calls, 1);

    std::vector<std::shared_ptr<const tools::Tool>> declared = {
        std::make_shared<EchoTool>("python_execute"), std::make_shared<EchoTool>("my_tool"),
        inner, std::make_shared<EchoTool>("ls")};
    auto names = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& tool : list) out.emplace_back(tool->name());
        return out;
    };
    // Cloud drops python_execute and my_tool and keeps read and ls in their order, while Local
    // keeps every tool.
    EXPECT_EQ(names(filter_by_profile(declared, RuntimeProfile::Cloud)),
              (std::vector<std::string>{"read", "ls"}));
    EXPECT_EQ(names(filter_by_profile(declared, RuntimeProfile::Local)), names(declared));
}

}  // namespace
}  // namespace cli_core::agent
