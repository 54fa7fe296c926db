/*
 * Exercises run_hooks_for_event with real shell commands. Each test builds command-hook entries
 * with hook(), runs them through run(), which records every report the runner emits, and then
 * checks each report's status and entries and the overall outcome. The runner reports each hook it
 * runs as a Started event followed by a Completed one, and Recorded::completed relies on that
 * pairing to find each run. Other tests check what reaches the hook, namely the payload on
 * standard input and the working directory. They also check that time-outs end the hook together
 * with its children, and that cancellation ends the event promptly.
 */
#include "config/hook_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/cancellation_token.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace config::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = HookOutputEntryKind;

// The program ignores SIGPIPE from its start, since a hook may close its input before
// the payload is written; so do these tests.
const bool kSigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Builds a command-hook entry that the runner accepts as it is in these tests: trusted, for
// `event`, with `timeout` left unset unless given. Tests change single fields of the result to
// make the runner skip it.
HookDiscoveryEntry hook(std::string command, HookEventName event = HookEventName::PreToolUse,
                        std::optional<std::uint64_t> timeout = std::nullopt) {
    // Gives each entry a distinct key ("/h/hooks.json:0", ":1", ...) so that the entries of one
    // test never share a key.
    static int counter = 0;
    HookDiscoveryEntry entry;
    entry.key = "/h/hooks.json:" + std::to_string(counter++);
    entry.event_name = event;
    entry.handler.command.command = std::move(command);
    entry.handler.command.timeout = timeout;
    entry.trust_status = HookTrustStatus::Trusted;
    entry.source_path = "/h/hooks.json";
    return entry;
}

// Runs `entries` and keeps every report.
struct Recorded {
    HookExecutionOutcome outcome;
    std::vector<HookRuntimeEvent> events;

    // Each run emits a Started report and then a Completed one, so run n's Completed report sits
    // at index 2n+1. at() throws rather than reading past the end when a run has no Completed
    // report.
    const HookRunSummary& completed(std::size_t run) const { return events.at(2 * run + 1).run; }
};

// Calls the runner with no working directory and collects every report, in order, through the
// callback. `subject` defaults to "write", the subject the entries' matchers are checked against.
Recorded run(const std::vector<HookDiscoveryEntry>& entries,
             HookEventName event = HookEventName::PreToolUse,
             std::optional<std::string_view> subject = "write",
             const json& payload = json::object(),
             const platform::CancellationToken* cancel = nullptr) {
    Recorded recorded;
    recorded.outcome = run_hooks_for_event(
        entries, event, subject, std::nullopt, payload,
        [&recorded](const HookRuntimeEvent& event) { recorded.events.push_back(event); }, cancel);
    return recorded;
}

// Flattens a summary's entries to (kind, text) pairs so that whole lists can be compared with one
// EXPECT_EQ.
std::vector<std::pair<Kind, std::string>> entries_of(const HookRunSummary& summary) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const HookOutputEntry& entry : summary.entries) out.emplace_back(entry.kind, entry.text);
    return out;
}


// Whether the process is gone (or only a zombie), waiting up to three seconds for it.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        if (::kill(pid, 0) != 0) return true;
        // The state letter follows the last ')' of /proc/<pid>/stat and one space, because the
        // command name in parentheses may itself hold ')' or spaces. "Z" marks a zombie, which has
        // exited but has not been reaped.
        const std::string stat = testkit::read_text_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && stat.substr(close + 2, 1) == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(HookRunnerTest, SkippedEntriesLeaveNoTrace) {
    HookDiscoveryEntry disabled = hook("exit 1");
    disabled.enabled = false;
    HookDiscoveryEntry untrusted = hook("exit 1");
    untrusted.trust_status = HookTrustStatus::Untrusted;
    HookDiscoveryEntry modified = hook("exit 1");
    modified.trust_status = HookTrustStatus::Modified;
    HookDiscoveryEntry prompt = hook("exit 1");
    prompt.handler.type = HookHandlerType::Prompt;
    prompt.requires_trust = false;
    HookDiscoveryEntry other_tool = hook("exit 1");
    other_tool.matcher = "read";
    HookDiscoveryEntry other_event = hook("exit 1", HookEventName::PostToolUse);
    // Each entry differs from a runnable one in a single field: disabled, untrusted or modified
    // trust, a prompt handler, a matcher that misses "write", or another event. None of them may
    // produce a report or change the outcome.
    const Recorded recorded = run({disabled, untrusted, modified, prompt, other_tool, other_event});
    EXPECT_TRUE(recorded.events.empty());
    EXPECT_FALSE(recorded.outcome.blocked);
    EXPECT_FALSE(recorded.outcome.reason || recorded.outcome.replacement_input);
}

TEST(HookRunnerTest, OutputsBecomeEntriesAndStatuses) {
    struct Case {
        const char* command;
        HookRunStatus status;
        std::vector<std::pair<Kind, std::string>> entries;
    };
    const std::string two_objects = "{\"a\":1}\n{\"b\":2}";
    // Standard output is trimmed into one Feedback entry, and a systemMessage in JSON output
    // replaces it. Standard error becomes a Warning on success and an Error after a failure,
    // listed after the status error. Output that is not a single object with the expected field
    // types stays raw text. A byte that is not valid UTF-8 does not come back as it is. A kill by
    // signal has no status to show, a failing hook's continue:false is ignored, and an empty
    // object yields no entries.
    const Case cases[] = {
        {"echo '  hello  '", HookRunStatus::Completed, {{Kind::Feedback, "hello"}}},
        {R"(echo '{"systemMessage":"note"}'; echo warn >&2)", HookRunStatus::Completed,
         {{Kind::Feedback, "note"}, {Kind::Warning, "warn"}}},
        {"echo abc; echo w >&2", HookRunStatus::Completed,
         {{Kind::Feedback, "abc"}, {Kind::Warning, "w"}}},
        {R"(echo '{"continue":"no"}')", HookRunStatus::Completed,
         {{Kind::Feedback, R"({"continue":"no"})"}}},
        {R"(printf '{"a":1}\n{"b":2}\n')", HookRunStatus::Completed, {{Kind::Feedback, two_objects}}},
        {"printf '\\377ok'", HookRunStatus::Completed, {{Kind::Feedback, "\xEF\xBF\xBDok"}}},
        {"exit 2", HookRunStatus::Failed, {{Kind::Error, "hook command exited with status 2"}}},
        {"echo oops >&2; exit 1", HookRunStatus::Failed,
         {{Kind::Error, "hook command exited with status 1"}, {Kind::Error, "oops"}}},
        {"kill -9 $$", HookRunStatus::Failed,
         {{Kind::Error, "hook command exited with status unknown"}}},
        {R"(echo '{"continue":false}'; exit 2)", HookRunStatus::Failed,
         {{Kind::Error, "hook command exited with status 2"}}},
        {"echo '{}'", HookRunStatus::Completed, {}},
    };
    for (const Case& c : cases) {
        const Recorded recorded = run({hook(c.command)});
        ASSERT_EQ(recorded.events.size(), 2u) << c.command;
        const HookRunSummary& done = recorded.completed(0);
        EXPECT_EQ(done.status, c.status) << c.command;
        EXPECT_EQ(entries_of(done), c.entries) << c.command;
        EXPECT_FALSE(recorded.outcome.blocked) << c.command;
        // A failed run's status_message repeats its first entry, which is the exit-status text.
        if (c.status == HookRunStatus::Failed) {
            EXPECT_EQ(done.status_message, c.entries[0].second);
        }
    }
}

TEST(HookRunnerTest, ReportsPairUpAndCarryTheStatusMessage) {
    HookDiscoveryEntry with_message = hook("true");
    with_message.handler.command.status_message = "checking";
    with_message.display_order = 7;
    HookDiscoveryEntry failing = hook("exit 3");
    failing.handler.command.status_message = "checking";
    const Recorded recorded = run({with_message, failing});
    ASSERT_EQ(recorded.events.size(), 4u);
    const HookRunSummary& started = recorded.events[0].run;
    const HookRunSummary& done = recorded.events[1].run;
    EXPECT_EQ(recorded.events[0].kind, HookRuntimeEvent::Kind::Started);
    EXPECT_EQ(recorded.events[1].kind, HookRuntimeEvent::Kind::Completed);
    EXPECT_TRUE(started.id.starts_with("hook-"));
    // Ids are "hook-" plus a fixed-length suffix, 41 characters in all; the check on the next
    // run's id shows they differ between runs.
    EXPECT_EQ(started.id.size(), 41u);
    EXPECT_EQ(done.id, started.id);
    EXPECT_EQ(done.started_at, started.started_at);
    EXPECT_EQ(started.status, HookRunStatus::Running);
    EXPECT_EQ(started.status_message, "checking");
    EXPECT_EQ(done.status_message, "checking");
    // The test requires duration_ms to equal completed_at minus started_at exactly, so both
    // timestamps share one clock and one unit.
    EXPECT_EQ(*done.duration_ms, *done.completed_at - done.started_at);
    EXPECT_NE(recorded.events[2].run.id, started.id);
    EXPECT_EQ(recorded.completed(1).status_message, "hook command exited with status 3");

    // A Started summary serialises with the entry's and handler's fields and an empty entries
    // array, and has no duration_ms or completed_at yet.
    json started_json = started;
    EXPECT_EQ(started_json, json({{"display_order", 7}, {"entries", json::array()},
                                  {"event_name", "PreToolUse"}, {"handler_type", "command"},
                                  {"id", started.id}, {"key", started.key},
                                  {"source", "user"}, {"source_path", "/h/hooks.json"},
                                  {"started_at", started.started_at}, {"status", "running"},
                                  {"status_message", "checking"}}));
    json done_json = recorded.completed(1);
    EXPECT_EQ(done_json["entries"][0],
              json({{"kind", "error"}, {"text", "hook command exited with status 3"}}));
    EXPECT_TRUE(done_json.contains("duration_ms") && done_json.contains("completed_at"));
}

TEST(HookRunnerTest, TheFirstBlockEndsTheEvent) {
    // The second hook blocks, so the third never runs: there are only two runs and four reports.
    const Recorded blocked = run({hook("true"), hook(R"(echo '{"continue":false}')"), hook("true")});
    EXPECT_EQ(blocked.events.size(), 4u);
    EXPECT_TRUE(blocked.outcome.blocked);
    EXPECT_EQ(blocked.outcome.reason, "blocked by hook");
    EXPECT_EQ(blocked.completed(1).status, HookRunStatus::Blocked);
    EXPECT_EQ(blocked.completed(1).status_message, "blocked by hook");

    // A failing hook before the blocking one neither blocks nor stops the event. The blocker's
    // reason replaces the default text both in its status message and in the outcome.
    const Recorded reasoned =
        run({hook("exit 1", HookEventName::SessionStart),
             hook(R"(echo '{"continue":false,"reason":"x"}')", HookEventName::SessionStart)},
            HookEventName::SessionStart, "startup");
    EXPECT_EQ(reasoned.completed(0).status, HookRunStatus::Failed);
    EXPECT_EQ(reasoned.completed(1).status_message, "x");
    EXPECT_EQ(reasoned.outcome.reason, "x");

    const std::string stop = R"(echo '{"continue":false,"reason":"x"}')";
    // For PostToolUse, continue:false does not block: both hooks run and each completes normally.
    const Recorded post = run({hook(stop, HookEventName::PostToolUse),
                               hook(stop, HookEventName::PostToolUse)},
                              HookEventName::PostToolUse);
    EXPECT_EQ(post.events.size(), 4u);
    EXPECT_FALSE(post.outcome.blocked);
    EXPECT_EQ(post.completed(0).status, HookRunStatus::Completed);
}

TEST(HookRunnerTest, TheFirstToolInputWins) {
    // A null toolInput is not taken as a replacement, so the third hook's object wins over the
    // fourth's.
    const Recorded recorded = run({hook("true"), hook(R"(echo '{"toolInput":null}')"),
                                   hook(R"(echo '{"toolInput":{"a":1}}')"),
                                   hook(R"(echo '{"toolInput":{"a":2}}')")});
    EXPECT_EQ(recorded.outcome.replacement_input, json({{"a", 1}}));
}

TEST(HookRunnerTest, PayloadGoesCompactToStandardInputInTheWorkingDirectory) {
    testkit::TempDir dir;
    const json payload = {{"tool_name", "write"}, {"hook_event_name", "PreToolUse"},
                          {"tool_input", {{"path", "a/b"}}}};
    // Called directly so that a working directory can be passed; nullptr takes the place of the
    // report callback.
    HookExecutionOutcome outcome = run_hooks_for_event(
        {hook("cat > payload.json; pwd > where")}, HookEventName::PreToolUse, "write",
        dir.path(), payload, nullptr);
    EXPECT_FALSE(outcome.blocked);
    // The payload arrives compact, with keys in sorted order, which is the order nlohmann::json
    // keeps for its objects.
    EXPECT_EQ(testkit::read_text_file(dir.path() / "payload.json"),
              R"({"hook_event_name":"PreToolUse","tool_input":{"path":"a/b"},"tool_name":"write"})");
    // The result is compared with the canonical form of the directory, which is what the test
    // expects the hook's pwd to print.
    EXPECT_EQ(testkit::read_text_file(dir.path() / "where"), fs::canonical(dir.path()).string() + "\n");
}

TEST(HookRunnerTest, TimeOutKillsTheGroupEvenWhenAChildHoldsTheOutput) {
    testkit::TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const auto started = std::chrono::steady_clock::now();
    // The shell exits right after its echo, but the backgrounded sleep keeps the output pipe open,
    // so the run lasts until the time-out. The pid file holds the sleep's pid and then the
    // shell's.
    const Recorded recorded = run({hook("sleep 30 & echo $! > '" + pids.string() +
                                            "'; echo $$ >> '" + pids.string() + "'; echo partial",
                                        HookEventName::PreToolUse, 0)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.completed(0).status, HookRunStatus::Failed);
    // The time-out replaces the partial output, leaving the time-out error as the only entry.
    EXPECT_EQ(entries_of(recorded.completed(0)),
              (std::vector<std::pair<Kind, std::string>>{{Kind::Error, "hook command timed out"}}));
    // Even with timeout 0 the run lasts at least 900 ms, yet ends well before the sleep's 30 s.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    std::istringstream lines(testkit::read_text_file(pids));
    pid_t pid = 0;
    while (lines >> pid) EXPECT_TRUE(process_gone(pid)) << pid;
}

TEST(HookRunnerTest, APayloadNeverReadIsBoundedByTheTimeOut) {
    testkit::TempDir dir;
    const fs::path pid_file = dir.path() / "pid";
    // 1 MiB is more than a Linux pipe buffers by default, so writing the payload blocks on a hook
    // that never reads it.
    const json payload = {{"prompt", std::string(1 << 20, 'x')}};
    const auto started = std::chrono::steady_clock::now();
    // exec makes the sleep the process with the recorded pid, so the check below looks at the very
    // process the time-out has to end.
    const Recorded recorded = run({hook("echo $$ > '" + pid_file.string() + "'; exec sleep 30",
                                        HookEventName::UserPromptSubmit, 0)},
                                  HookEventName::UserPromptSubmit, std::nullopt, payload);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(recorded.completed(0).status_message, "hook command timed out");
    EXPECT_TRUE(process_gone(std::stoi(testkit::read_text_file(pid_file))));
}

// Whether the command ends before or after its payload is written, only its own exit
// status and output decide the run.
TEST(HookRunnerTest, AHookThatLeavesItsPayloadUnreadKeepsItsStatusAndOutput) {
    struct Case {
        const char* command;
        HookRunStatus status;
        std::vector<std::pair<Kind, std::string>> entries;
    };
    const Case cases[] = {
        {R"(echo '{"systemMessage":"note"}')",
         HookRunStatus::Completed,
         {{Kind::Feedback, "note"}}},
        {"echo early; echo w >&2",
         HookRunStatus::Completed,
         {{Kind::Feedback, "early"}, {Kind::Warning, "w"}}},
        {"echo oops >&2; exit 3",
         HookRunStatus::Failed,
         {{Kind::Error, "hook command exited with status 3"}, {Kind::Error, "oops"}}},
        {"head -c 10 > /dev/null; echo some", HookRunStatus::Completed, {{Kind::Feedback, "some"}}},
        {"cat > /dev/null", HookRunStatus::Completed, {}},
    };
    const json payload = {{"prompt", std::string(1 << 20, 'x')}};
    for (const Case& c : cases) {
        // Each case is repeated 20 times because the hook may exit before, during or after the
        // payload write, and which happens varies from run to run. With SIGPIPE ignored, a write
        // to a closed pipe fails instead of ending the test process.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const Recorded recorded = run({hook(c.command, HookEventName::UserPromptSubmit)},
                                          HookEventName::UserPromptSubmit, std::nullopt, payload);
            ASSERT_EQ(recorded.events.size(), 2u) << c.command;
            EXPECT_EQ(recorded.completed(0).status, c.status) << c.command << " #" << attempt;
            EXPECT_EQ(entries_of(recorded.completed(0)), c.entries) << c.command << " #" << attempt;
        }
    }
}

TEST(HookRunnerTest, CancellationKillsTheHookWithoutACompletedReport) {
    const platform::CancellationToken cancel;
    // Cancels after 200 ms, while the first hook is still sleeping.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const Recorded recorded =
        run({hook("sleep 30"), hook("true")}, HookEventName::PreToolUse, "write", json::object(), &cancel);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Only the first hook's Started report arrives: the cancelled hook gets no Completed report
    // and the second hook never starts.
    ASSERT_EQ(recorded.events.size(), 1u);
    EXPECT_EQ(recorded.events[0].kind, HookRuntimeEvent::Kind::Started);
}

}  // namespace
}  // namespace config::hooks
