/*
 * Drives the agent.chat, agent.start and agent.compact handlers end to end against a fake model
 * server inside a temporary home, and collects every JSON line they write to an OutputChannel. The
 * AgentHandlers fixture builds inline provider params that point at the fake model. It opens the
 * session store on the same sessions folder the handlers write to, so tests can check what was
 * stored. The tests cover refusals of bad params, the fallback reply after a blocked tool, hooks
 * at session start and prompt submit, compaction records, summary streams that stall, and
 * redaction of API keys from error texts.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "cli-core/handler/agent/chat_handler.h"
#include "cli-core/handler/agent/compact_handler.h"
#include "cli-core/handler/hooks.h"
#include "session/session_store.h"
#include "testkit/fake_model.h"
#include "testkit/files.h"
#include "testkit/temp_home.h"

namespace cli_core::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::FakeResponse;
using Handler = void (*)(Request, handler::AgentContext);

// One dialect serves every test, so the fake model's wire format and the provider_type sent in
// params agree.
const testkit::ModelDialect& kDialect = testkit::kOpenAiDialect;

// What bounds a request's summary streams.
struct SummaryBounds {
    platform::CancellationToken cancel{};
    // Left unset, no no-progress limit reaches the handler; run_stalled sets it to 2000 ms.
    std::optional<std::uint64_t> no_progress_timeout_ms{};
};

class AgentHandlers : public ::testing::Test {
protected:
    // Every line the handler sent, in order, once it has returned.
    static std::vector<json> run(Handler handler, const std::string& method,
                                 std::optional<json> params,
                                 RuntimeProfile profile = RuntimeProfile::Local,
                                 SummaryBounds bounds = {}) {
        OutputChannel lines;
        handler(Request{"r", method, std::move(params)},
                handler::AgentContext{lines, bounds.cancel, ToolRpcBroker(lines), profile,
                                      bounds.no_progress_timeout_ms});
        // The handler has already returned, so closing the channel lets the recv loop below drain
        // the written lines and then end.
        lines.close();
        std::vector<json> out;
        while (auto line = lines.recv()) out.push_back(json::parse(*line));
        return out;
    }

    // Inline provider params. Without a FakeModel, base_url names a loopback port that no fake
    // server serves, so refusal tests never depend on a model answering.
    json base(const testkit::FakeModel* model = nullptr) const {
        return {{"provider_type", kDialect.provider_type}, {"api_key", "k"}, {"model", "m"},
                {"base_url", model ? model->server.url() : "http://127.0.0.1:1"},
                {"session_id", "s1"}, {"sessions_dir", sessions().string()},
                {"config_path", (home.path() / "config.toml").string()}};
    }
    // Merges extra into params, and extra's keys replace any existing ones.
    static json with(json params, const json& extra) {
        params.update(extra);
        return params;
    }
    // The single line a refused request yields; its id is "r" because run gives every request that
    // id.
    static json error_line(std::int32_t code, const std::string& message) {
        return {{"error", {{"code", code}, {"message", message}}}, {"id", "r"}};
    }

    // Eight messages whose older half a compaction folds into a summary.
    static std::vector<ai::Message> long_history() {
        // Each user message carries 60000 bytes. The tests expect a compaction of these eight
        // messages to fold some of them, but not all.
        const std::string big(60000, 'w');
        std::vector<ai::Message> history;
        for (int i = 0; i < 4; ++i) {
            history.emplace_back(ai::UserMessage{"q" + std::to_string(i) + big});
            history.emplace_back(
                ai::AssistantMessage{{ai::TextBlock{"a"}}, ai::StopReason::EndTurn, {}});
        }
        return history;
    }

    fs::path sessions() const { return home.path() / "sessions"; }
    // Opens the same sessions folder the handlers were given; value() throws when opening fails.
    session::SessionStore store() const {
        return session::SessionStore::open(sessions(), std::nullopt).value();
    }

    // Every path the tests write (sessions, config, hooks file, seen files) lies under this home.
    testkit::TempHome home;
};

TEST_F(AgentHandlers, ChatRefusalsAreOneErrorLineAndWriteNothing) {
    struct Case {
        std::optional<json> params;
        RuntimeProfile profile;
        json expected;
    };
    const json prompt = {{"message", "hi"}};
    // Each case fails a different check: no params, no prompt, inline mode with an empty key and
    // no provider_type, the cloud profile without cwd, messages of the wrong type, and a blank
    // sessions_dir or images_dir.
    const Case cases[] = {
        {std::nullopt, RuntimeProfile::Local, error_line(-2, "missing params")},
        {base(), RuntimeProfile::Local, error_line(-2, "missing params.message or params.messages")},
        {with(prompt, {{"api_key", ""}}), RuntimeProfile::Local,
         error_line(-2, "inline mode requires params.provider_type")},
        {with(base(), prompt), RuntimeProfile::Cloud,
         error_line(-2, "cloud profile requires params.cwd for agent.start")},
        {with(base(), {{"messages", nullptr}}), RuntimeProfile::Local,
         error_line(-2, "invalid params.messages: invalid type: null, expected a sequence")},
        {with(with(base(), prompt), {{"sessions_dir", " "}}), RuntimeProfile::Local,
         error_line(-2, "invalid params.sessions_dir: must not be blank")},
        {with(with(base(), prompt), {{"images_dir", ""}}), RuntimeProfile::Local,
         error_line(-2, "invalid params.images_dir: must not be blank")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(handle_chat, "agent.chat", c.params, c.profile), std::vector{c.expected})
            << (c.params ? c.params->dump() : "none");
    }
    // No refusal may create the sessions folder or any session file.
    EXPECT_FALSE(fs::exists(sessions()));
    EXPECT_FALSE(fs::exists("s1.jsonl"));  // a blank folder would have meant the working one
}

TEST_F(AgentHandlers, ARefusedCallEndsWithTheFallbackReplyWhichIsStored) {
    // The model's only reply is a call to write, which the request blocks, so the run has no text
    // of its own to end with.
    testkit::FakeModel model(
        kDialect, {FakeResponse::event_stream({kDialect.call("c1", "write", {{"file_path", "x"}})})});
    // blocked_tool_names also holds the number 5; the run still succeeds and blocks write, so the
    // odd entry does not make the request fail.
    json params = with(base(&model), {{"message", "write it"},
                                      {"cwd", home.path().string()},
                                      {"blocked_tool_names", {"write", 5}},
                                      {"fallback_empty_reply", "Nothing was written."},
                                      {"fallback_max_turns_reply", "unused"}});
    std::vector<json> lines = run(handle_chat, "agent.start", params);
    // The last four lines are the fallback message_complete, agent_end, done and the final result;
    // earlier lines hold the call and its refusal.
    ASSERT_GE(lines.size(), 4u);
    const json fallback = {{"content", {{{"text", "Nothing was written."}, {"type", "text"}}}},
                           {"stop_reason", "end_turn"}};
    const auto tail = std::vector<json>(lines.end() - 4, lines.end());
    EXPECT_EQ(tail[0], (json{{"data", fallback}, {"event", "message_complete"}, {"id", "r"}}));
    EXPECT_EQ(tail[1]["event"], "agent_end");
    EXPECT_EQ(tail[2]["event"], "done");
    EXPECT_EQ(tail[3]["result"]["messages"].back()["content"][0]["text"], "Nothing was written.");
    // The call was refused before the tool ran, so no file x exists.
    EXPECT_FALSE(fs::exists(home.path() / "x"));
    auto blocked = std::find_if(lines.begin(), lines.end(),
                                [](const json& line) { return line["event"] == "tool_blocked"; });
    ASSERT_NE(blocked, lines.end());
    // A name listed in blocked_tool_names is refused as policy_deny, not as a human deny, so the
    // completed run falls back to the empty-reply text.
    EXPECT_EQ((*blocked)["data"]["source"], "policy_deny");

    // The fallback is stored in the session like any other message.
    auto stored = store().load("s1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 4u);  // prompt, call, refusal, fallback
    EXPECT_EQ(ai::to_json(stored->back())["content"][0]["text"], "Nothing was written.");
}

// Writes `hooks` as the user's hooks file beside the configuration and trusts them all.
void trust_hooks(const fs::path& config_path, const std::string& hooks) {
    // The hooks file sits next to config.toml, where hooks.list finds it through config_path.
    testkit::write_text_file(config_path.parent_path() / "hooks.json", hooks);
    auto call = [&](const std::string& method, json params) {
        params["config_path"] = config_path.string();
        // Hook methods are called directly with an empty context, and each listed hook is trusted
        // with the key and hash it was listed with.
        return handler::hooks_methods::handle(Request{"h", method, std::move(params)}, {});
    };
    const json listed = *call("hooks.list", json::object()).result;
    for (const json& hook : listed["hooks"]) {
        ASSERT_TRUE(call("hooks.trust", {{"key", hook["key"]}, {"current_hash", hook["current_hash"]}})
                        .result);
    }
}

TEST_F(AgentHandlers, StartAndPromptHooksSeeTheRunAndMayStopIt) {
    const fs::path config_path = home.path() / "config.toml";
    const fs::path seen = home.path() / "seen";
    // Both hooks append their stdin payload and a newline to seen. The prompt hook then prints
    // continue false with a reason, which stops the run without a model being set up.
    trust_hooks(config_path, R"({"hooks":{
        "SessionStart":[{"matcher":"startup","hooks":[{"type":"command","command":"cat >> )" +
                                 seen.string() + "; echo >> " + seen.string() + R"("}]}],
        "UserPromptSubmit":[{"hooks":[{"type":"command",
            "command":"cat >> )" + seen.string() + "; echo >> " + seen.string() + R"(; echo '{\"continue\": false, \"reason\": \"not today\"}'"}]}]}})");
    json params = with(base(), {{"message", "hi"}, {"cwd", home.path().string()}});
    std::vector<json> lines = run(handle_chat, "agent.chat", params);
    std::vector<std::string> names;
    // Lines without an event are replies, labelled "(reply)" so the whole sequence can be compared
    // as names.
    for (const json& line : lines) names.push_back(line.value("event", "(reply)"));
    EXPECT_EQ(names, (std::vector<std::string>{"hook.started", "hook.completed", "hook.started",
                                               "hook.completed", "(reply)"}));
    // The prompt hook's reason becomes the request's error text, with code -3.
    EXPECT_EQ(lines.back(), error_line(-3, "not today"));
    EXPECT_EQ(lines[1]["data"]["run"]["status"], "completed");
    std::vector<json> payloads;
    // Each hook wrote one JSON object and a newline, so the file splits into payloads line by
    // line.
    std::istringstream text(testkit::read_text_file(seen));
    for (std::string line; std::getline(text, line);) payloads.push_back(json::parse(line));
    EXPECT_EQ(payloads, (std::vector<json>{
                            {{"cwd", home.path().string()}, {"hook_event_name", "SessionStart"},
                             {"model", "m"}, {"session_id", "s1"}, {"source", "startup"}},
                            {{"cwd", home.path().string()}, {"hook_event_name", "UserPromptSubmit"},
                             {"model", "m"}, {"prompt", "hi"}, {"session_id", "s1"}}}));
    EXPECT_FALSE(fs::exists(sessions()));  // a refused prompt is not stored
}

TEST_F(AgentHandlers, ARunThatMustNotPersistWritesNothing) {
    testkit::FakeModel model(kDialect, {FakeResponse::event_stream({kDialect.text("ok")})});
    // With persist_session false, the run still finishes normally (its last line is done) without
    // creating the sessions folder.
    auto lines = run(handle_chat, "agent.chat",
                     with(base(&model), {{"message", "hi"}, {"persist_session", false}}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "done");
    EXPECT_FALSE(fs::exists(sessions()));
}

TEST_F(AgentHandlers, CompactRefusals) {
    struct Case {
        std::optional<json> params;
        json expected;
    };
    // A session_id of 5 is not a string and counts as missing; the session "none" has no stored
    // messages, so there is nothing to compact; an empty sessions_dir is refused as blank.
    const Case cases[] = {
        {std::nullopt, error_line(-2, "missing params")},
        {with(base(), {{"session_id", 5}}), error_line(-2, "missing params.session_id")},
        {json{{"session_id", "s1"}, {"api_key", "k"}},
         error_line(-2, "inline mode requires params.provider_type")},
        {with(base(), {{"session_id", "none"}}), error_line(-2, "session is empty, nothing to compact")},
        {with(base(), {{"sessions_dir", ""}}),
         error_line(-2, "invalid params.sessions_dir: must not be blank")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(handle_compact, "agent.compact", c.params), std::vector{c.expected})
            << (c.params ? c.params->dump() : "none");
    }
}

TEST_F(AgentHandlers, CompactSavesTheSummaryButNeverLowersTheCoveredCount) {
    const std::vector<ai::Message> history = long_history();
    // Stored before the request, so the handler finds eight messages to compact.
    ASSERT_TRUE(store().append_all("s1", history));
    testkit::FakeModel model(kDialect, {FakeResponse::event_stream({kDialect.text("résumé")})});
    auto lines = run(handle_compact, "agent.compact",
                     with(base(&model), {{"context_window", -1}}));
    ASSERT_EQ(lines.size(), 1u);
    const json& result = lines[0]["result"];
    // The answer is exactly id and result, with no events before it.
    EXPECT_EQ(lines[0].size(), 2u);
    EXPECT_EQ(result["session_id"], "s1");
    // "résumé" has six characters, but each é takes two bytes in UTF-8, which gives 8.
    EXPECT_EQ(result["summary_length"], 8);  // bytes, not characters
    const std::uint64_t folded = result["compacted_message_count"];
    EXPECT_GT(folded, 0u);
    // The folded messages and the recent ones together make up the whole stored history.
    EXPECT_EQ(result["recent_message_count"], history.size() - folded);
    auto record = store().load_compaction("s1");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->summary, "résumé");
    EXPECT_EQ((*record)->covered_message_count, folded);
    // The handler stamps the record with an update time.
    EXPECT_TRUE((*record)->updated_at);

    // A record covering more than the new result folds stays as it is.
    ASSERT_TRUE(store().save_compaction("s1", {"wide", history.size(), std::nullopt}));
    // The second call omits context_window and still folds fewer than eight. That is below the
    // stored count, so the stored summary "wide" and its count stay.
    lines = run(handle_compact, "agent.compact", base(&model));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0]["result"]["compacted_message_count"].get<std::uint64_t>(), history.size());
    EXPECT_EQ((*store().load_compaction("s1"))->summary, "wide");
    EXPECT_EQ((*store().load_compaction("s1"))->covered_message_count, history.size());
}

// The first line of `lines` that is the event `name`, or null.
json event_data(const std::vector<json>& lines, const std::string& name) {
    // Lines without an event key compare as empty, so reply lines never match.
    for (const json& line : lines) {
        if (line.value("event", "") == name) return line["data"];
    }
    return nullptr;
}

// Requests whose summary stream sends one text fragment and then nothing.
class StalledSummary : public AgentHandlers {
protected:
    // Every test here starts from the long history in session s1, so both the chat's compaction
    // and agent.compact have messages to summarise.
    void SetUp() override { ASSERT_TRUE(store().append_all("s1", long_history())); }

    static FakeResponse stalled_reply() {
        // A raw streamed chunk holding only "part"; stall_after_chunks set to 1 makes the fake
        // server hold the reply after that first chunk.
        json fragment = {{"choices", {{{"index", 0}, {"delta", {{"content", "part"}}}}}}};
        FakeResponse reply = FakeResponse::event_stream(
            {"data: " + fragment.dump() + "\n\n", kDialect.text("rest")});
        reply.stall_after_chunks = 1;
        return reply;
    }

    // A 400 that names the context length. The chat answers it by compacting, as the expected text
    // "Context overflow and compaction failed" below shows.
    static FakeResponse overflow_reply() {
        FakeResponse reply;
        reply.status = 400;
        reply.body = "maximum context length exceeded";
        return reply;
    }

    // The request's lines once the stall has been ended by the summary limit of 2 s (long
    // enough that a loaded machine still delivers the first fragment within it), or
    // by the request's token when `cancel`. No compaction record is written either way.
    std::vector<json> run_stalled(Handler handler, const std::string& method,
                                  std::vector<FakeResponse> replies, bool cancel) {
        testkit::FakeModel model(kDialect, std::move(replies));
        SummaryBounds bounds;
        // Without cancel, only the 2000 ms limit can end the stall; with cancel, no limit is set,
        // so only the token can.
        if (!cancel) bounds.no_progress_timeout_ms = 2000;
        json params = with(base(&model), {{"message", "go on"}, {"persist_session", false}});
        // The handler runs on another thread because it blocks in the stalled stream until one of
        // the two bounds ends it.
        auto lines = std::async(std::launch::async, [&] {
            return run(handler, method, params, RuntimeProfile::Local, bounds);
        });
        // Cancelling only makes sense once the stream has delivered its first fragment and
        // stalled, so the test waits for that first.
        EXPECT_TRUE(model.server.wait_until_stalled(std::chrono::seconds(30)));
        if (cancel) bounds.cancel.cancel();
        if (lines.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the request did not end";
            // If the request hangs, releasing the stalls lets the async task finish, so
            // lines.get() below can return.
            model.server.release_stalls();
        }
        EXPECT_FALSE(store().load_compaction("s1").value());
        return lines.get();
    }

    // The stall error expected from the 2000 ms limit, reported in whole seconds.
    const std::string stall_error =
        "Stream error: LLM stream stalled: no semantic progress for 2 s";
};

TEST_F(StalledSummary, AChatThatCompactsOnOverflowEndsByTheLimitOrByCancel) {
    // The chat wraps the summary's stall error in its overflow message and reports the same text
    // in agent_end, the error event and the result.
    const std::string text = "Context overflow and compaction failed: " + stall_error;
    auto lines =
        run_stalled(handle_chat, "agent.start", {overflow_reply(), stalled_reply()}, false);
    EXPECT_EQ(event_data(lines, "agent_end"), (json{{"error", text}, {"reason", "error"}}));
    EXPECT_EQ(event_data(lines, "error"), (json{{"message", text}, {"session_id", "s1"}}));
    EXPECT_EQ(lines.back()["result"]["error"], text);

    // When cancelled instead, the run ends as aborted, with a null error and a done event rather
    // than an error.
    lines = run_stalled(handle_chat, "agent.start", {overflow_reply(), stalled_reply()}, true);
    EXPECT_EQ(event_data(lines, "agent_end"), (json{{"error", nullptr}, {"reason", "aborted"}}));
    EXPECT_EQ(event_data(lines, "done"), (json{{"end_reason", "aborted"}, {"session_id", "s1"}}));
    EXPECT_EQ(lines.back()["result"]["end_reason"], "aborted");
}

TEST_F(StalledSummary, CompactEndsByTheLimitOrByCancel) {
    // A compaction alone sends no events: a stall ends it as one -3 error line, and the token ends
    // it as "request cancelled".
    EXPECT_EQ(run_stalled(handle_compact, "agent.compact", {stalled_reply()}, false),
              std::vector{error_line(-3, "compaction failed: " + stall_error)});
    EXPECT_EQ(run_stalled(handle_compact, "agent.compact", {stalled_reply()}, true),
              std::vector{error_line(-3, "request cancelled")});
}

TEST_F(AgentHandlers, TheKeyNeverLeavesInAnErrorText) {
    // A made-up key, sent as the inline api_key and echoed twice in the fake 401 body; both copies
    // must come back as [redacted].
    const std::string key = "sk-live-7f3a9";
    FakeResponse refused;
    refused.status = 401;
    refused.body = "invalid api key " + key + " (key=" + key + ")";
    const std::string text = "Unauthorized: HTTP 401: invalid api key [redacted] (key=[redacted])";
    // One 401 for this chat and one for the compaction below, which reaches the same server
    // through the config file.
    testkit::FakeModel model(kDialect, {refused, refused});
    auto lines =
        run(handle_chat, "agent.start",
            with(base(&model), {{"api_key", key}, {"message", "hi"}, {"persist_session", false}}));
    EXPECT_EQ(event_data(lines, "agent_end"), (json{{"error", text}, {"reason", "error"}}));
    EXPECT_EQ(event_data(lines, "error"), (json{{"message", text}, {"session_id", "s1"}}));
    EXPECT_EQ(lines.back()["result"]["error"], text);

    // The key as a JSON writer that escapes "/" echoes it.
    FakeResponse escaped = refused;
    // The body carries the key with an escaped slash, so redaction has to catch that form as well
    // as the raw key that was sent.
    escaped.body = R"({"error":{"message":"Incorrect API key: sk-Test\/Key+ABCDEFGHIJ"}})";
    const std::string escaped_text =
        R"(Unauthorized: HTTP 401: {"error":{"message":"Incorrect API key: [redacted]"}})";
    testkit::FakeModel escaping_model(kDialect, {escaped});
    lines = run(handle_chat, "agent.start",
                with(base(&escaping_model), {{"api_key", "sk-Test/Key+ABCDEFGHIJ"},
                                             {"message", "hi"},
                                             {"persist_session", false}}));
    EXPECT_EQ(event_data(lines, "agent_end"), (json{{"error", escaped_text}, {"reason", "error"}}));
    EXPECT_EQ(event_data(lines, "error"), (json{{"message", escaped_text}, {"session_id", "s1"}}));

    // The key of a configured provider entry, in a compaction's error.
    const fs::path config_path = home.path() / "config.toml";
    // A configured provider p that holds the key and points at the first fake server.
    testkit::write_text_file(
        config_path, "[[providers]]\nid = \"p\"\ntype = \"" + std::string(kDialect.provider_type) +
                         "\"\napi_key = \"" + key + "\"\nbase_url = \"" + model.server.url() +
                         "\"\n[[providers.models]]\nname = \"m\"\n");
    ASSERT_TRUE(store().append_all("s1", long_history()));
    // No inline key is sent here; the key reaches the request only through provider p, and it is
    // still redacted in the compaction error.
    EXPECT_EQ(run(handle_compact, "agent.compact",
                  json{{"session_id", "s1"},
                       {"sessions_dir", sessions().string()},
                       {"config_path", config_path.string()},
                       {"provider_id", "p"}}),
              std::vector{error_line(-3, "compaction failed: " + text)});
    // One request from the first chat and one from this compaction, so neither of them retried its
    // 401.
    EXPECT_EQ(model.server.requests().size(), 2u);
}

}  // namespace
}  // namespace cli_core::agent
