// End-to-end tests of agent chats through the built binary, against fake model services
// of the three wire dialects on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "session/session_store.h"
#include "testkit/fake_model.h"
#include "testkit/files.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::FakeResponse;
using testkit::StdioHarness;

// Upper bound for each read of a child line and for waiting on the child's exit.
constexpr auto kTimeout = 20s;

using testkit::FakeModel;
using Dialect = testkit::ModelDialect;
// Each dialect supplies its provider_type and builders for tool-call and text stream events in
// that service's format.
const Dialect& kAnthropic = testkit::kAnthropicDialect;
const Dialect& kOpenAi = testkit::kOpenAiDialect;
const Dialect& kGemini = testkit::kGeminiDialect;

class AgentStdio : public ::testing::Test {
protected:
    // Every test gets a work directory holding notes.txt, the file the read tool is asked for in
    // the tool-calling test.
    void SetUp() override {
        fs::create_directories(work());
        testkit::write_text_file(work() / "notes.txt", "the secret is 42\n");
    }

    // Starts the binary with the temp dir as home and a lock file inside it. Logging and every
    // proxy variable are unset, so the child talks to the loopback fakes directly.
    StdioHarness start(const std::vector<std::string>& args = {"stdio"}) {
        return testkit::start_kestrune(
            args, home.path(),
            {{"KESTRUNE_LOG", std::nullopt},
             {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()},
             {"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
             {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
             {"ALL_PROXY", std::nullopt}});
    }

    fs::path work() const { return home.path() / "work"; }
    std::string sessions() const { return (home.path() / "sessions").string(); }

    // Params for one agent.chat against the given fake: a fixed key and model name, session "s1",
    // sessions and cwd under the temp home. Tests edit the returned object to vary one field.
    json chat_params(const Dialect& dialect, const FakeModel& model, const std::string& message) {
        return {{"provider_type", dialect.provider_type}, {"api_key", "k"}, {"model", "m"},
                {"base_url", model.server.url()},         {"message", message},
                {"session_id", "s1"},                     {"sessions_dir", sessions()},
                {"cwd", work().string()}};
    }

    // A nullopt id sends a line with no id field. ASSERT_TRUE in a void helper only returns from
    // the helper, so the calling test keeps running after a failed write.
    static void send(StdioHarness& child, const std::optional<std::string>& id,
                     const std::string& method, const json& params) {
        json line = {{"method", method}, {"params", params}};
        if (id) line["id"] = *id;
        ASSERT_TRUE(child.write_line(line.dump()));
    }

    // Lines of the child up to and including the first that `last` accepts.
    static std::vector<json> read_until(StdioHarness& child,
                                        const std::function<bool(const json&)>& last) {
        // Stops at the first accepted line. If output ends or a read times out first, the test
        // fails and the lines read so far are returned.
        std::vector<json> lines;
        while (auto line = child.read_line(kTimeout)) {
            lines.push_back(json::parse(*line));
            if (last(lines.back())) return lines;
        }
        ADD_FAILURE() << "no closing line; read " << json(lines).dump();
        return lines;
    }

    // A line without an "event" field compares as the empty string, so plain responses never match
    // a name.
    static bool is_event(const json& line, const char* name) {
        return line.value("event", "") == name;
    }
    // A chat ends on a done or error event, or on a plain response carrying an error, such as a
    // refused request.
    static bool closes_chat(const json& line) {
        return is_event(line, "done") || is_event(line, "error") || line.contains("error");
    }

    // The event names, without the stream's progress events whose count depends on
    // how each service splits its stream.
    static std::vector<std::string> milestones(const std::vector<json>& lines) {
        static const std::set<std::string> progress = {
            "text_delta", "thinking_delta", "tool_call_start", "tool_use_start",
            "tool_input_delta", "usage"};
        std::vector<std::string> names;
        for (const json& line : lines) {
            // Lines without an event name, the plain responses, are listed as "(response)".
            std::string name = line.value("event", "(response)");
            if (!progress.contains(name)) names.push_back(name);
        }
        return names;
    }

    // Sends session.load with id "load" and returns its response, skipping any event lines that
    // come before it.
    json load_session(StdioHarness& child, const std::string& session_id) {
        send(child, "load", "session.load", {{"session_id", session_id}, {"sessions_dir", sessions()}});
        return read_until(child, [](const json& line) { return line.value("id", "") == "load"; })
            .back();
    }

    // A model that calls the host-declared tool "ask_host" once, then answers.
    static FakeModel host_tool_model() {
        // Two canned responses: the first stream calls ask_host with {"q":"x"}, the second answers
        // once the tool result has been sent.
        return FakeModel(
            kOpenAi,
            {FakeResponse::event_stream({kOpenAi.call("call_1", "ask_host", {{"q", "x"}})}),
             FakeResponse::event_stream({kOpenAi.text("Thanks.")})});
    }

    // Starts chat "c1" that declares "ask_host"; the host's "tool.execute" event.
    json start_host_tool_chat(StdioHarness& child, const FakeModel& model) {
        json params = chat_params(kOpenAi, model, "Ask the host.");
        params["tools"] = json::parse(
            R"([{"name":"ask_host","description":"asks","input_schema":{"type":"object"}}])");
        send(child, "c1", "agent.chat", params);
        // Returns at the tool.execute event, whose data holds the request_id the host must answer
        // with.
        return read_until(child, [](const json& line) { return is_event(line, "tool.execute"); })
            .back();
    }

    // A fresh temp home for each test, so sessions and the lock file are not shared between tests.
    testkit::TempDir home;
};

TEST_F(AgentStdio, AToolCallingTurnInEachDialectIsStreamedAndStored) {
    // One child per dialect; the sessions directory is removed at the end of each pass, so "s1"
    // starts empty every time.
    for (const Dialect* dialect : {&kAnthropic, &kOpenAi, &kGemini}) {
        SCOPED_TRACE(dialect->provider_type);
        FakeModel model(*dialect,
                        {FakeResponse::event_stream(
                             {dialect->call("call_1", "read", {{"file_path", "notes.txt"}})}),
                         FakeResponse::event_stream({dialect->text("It is 42.")})});
        StdioHarness child = start();
        send(child, "c1", "agent.chat", chat_params(*dialect, model, "What is the secret?"));
        std::vector<json> lines = read_until(child, closes_chat);
        // Two turns: the first ends in the tool call, the second gives the answer. Progress events
        // are filtered out because their count varies by service.
        EXPECT_EQ(milestones(lines),
                  (std::vector<std::string>{"agent_start", "turn_start", "message_complete",
                                            "tool_start", "tool_end", "turn_end", "turn_start",
                                            "message_complete", "turn_end", "agent_end", "done"}));
        for (const json& line : lines) EXPECT_EQ(line["id"], "c1");
        EXPECT_EQ(lines.back()["data"], (json{{"end_reason", "completed"}, {"session_id", "s1"}}));
        EXPECT_EQ(lines.at(lines.size() - 2)["data"],
                  (json{{"error", nullptr}, {"reason", "completed"}}));
        ASSERT_EQ(model.bodies().size(), 2u);
        // The second request body must contain the file's text, showing the read result went back
        // to the model.
        EXPECT_NE(model.bodies()[1].dump().find("the secret is 42"), std::string::npos);

        json stored = load_session(child, "s1")["result"]["messages"];
        // Four messages: the prompt, the tool-calling reply, the tool result and the final answer.
        ASSERT_EQ(stored.size(), 4u);
        EXPECT_EQ(stored[0]["content"], "What is the secret?");
        EXPECT_EQ(stored[3]["content"][0]["text"], "It is 42.");
        child.close_stdin();
        // Closing stdin ends the stdio server, which must then exit with status 0.
        EXPECT_EQ(child.wait_exit(kTimeout), 0);
        fs::remove_all(sessions());
    }
}

TEST_F(AgentStdio, AgentStartAnswersWithTheWholeConversation) {
    FakeModel model(kAnthropic, {FakeResponse::event_stream({kAnthropic.text("Hello.")})});
    StdioHarness child = start();
    json params = chat_params(kAnthropic, model, "");
    params.erase("message");
    params["messages"] = json::parse(R"([{"role":"user","content":"Hi"}])");
    // Nothing is stored for this run, which the empty session load at the end checks.
    params["persist_session"] = false;
    // Sent without an id, so the final response's id is null.
    send(child, std::nullopt, "agent.start", params);
    // agent.start ends with a response holding a result, after the streamed done event.
    std::vector<json> lines = read_until(child, [](const json& line) { return line.contains("result"); });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(is_event(lines.at(lines.size() - 2), "done"));
    const json& response = lines.back();
    EXPECT_EQ(response["id"], nullptr);
    EXPECT_EQ(response["result"]["end_reason"], "completed");
    EXPECT_EQ(response["result"]["error"], nullptr);
    EXPECT_EQ(response["result"]["session_id"], "s1");
    // Two messages: the given user message and the model's reply.
    EXPECT_EQ(response["result"]["messages"].size(), 2u);
    EXPECT_EQ(load_session(child, "s1")["result"]["messages"], json::array());
}

TEST_F(AgentStdio, AHostDeclaredToolIsAnsweredByTheHost) {
    FakeModel model = host_tool_model();
    StdioHarness child = start();
    json execute = start_host_tool_chat(child, model);
    EXPECT_EQ(execute["data"]["name"], "ask_host");
    EXPECT_EQ(execute["data"]["params"], (json{{"q", "x"}}));
    const json request_id = execute["data"]["request_id"];
    // tool.update sends a partial result, which the chat reports as a tool_update event while the
    // call is still open.
    const json partial = {{"content", {{{"type", "text"}, {"text", "half"}}}}, {"is_error", false}};
    const json final = {{"content", {{{"type", "text"}, {"text", "host says yes"}}}}, {"is_error", false}};
    send(child, "u1", "tool.update", {{"request_id", request_id}, {"result", partial}});
    std::vector<json> lines = read_until(child, [](const json& line) { return is_event(line, "tool_update"); });
    // tool.respond completes the call; its text must reach the model's second request.
    send(child, "r1", "tool.respond", {{"request_id", request_id}, {"result", final}});
    std::vector<json> rest = read_until(child, closes_chat);
    lines.insert(lines.end(), rest.begin(), rest.end());
    EXPECT_EQ(lines.back()["data"]["end_reason"], "completed");
    ASSERT_EQ(model.bodies().size(), 2u);
    EXPECT_NE(model.bodies()[1].dump().find("host says yes"), std::string::npos);
    // The first body offers exactly the declared tool.
    ASSERT_EQ(model.bodies()[0]["tools"].size(), 1u);
    // In the OpenAI dialect the tool name is nested under "function".
    EXPECT_EQ(model.bodies()[0]["tools"][0]["function"]["name"], "ask_host");
}

TEST_F(AgentStdio, AToolAnswerWithTwoResultsIsRefusedAndTheToolStillWaits) {
    FakeModel model = host_tool_model();
    StdioHarness child = start();
    const std::string request_id = start_host_tool_chat(child, model)["data"]["request_id"];
    const std::string first = R"({"content":[{"type":"text","text":"first answer"}]})";
    const std::string second = R"({"content":[{"type":"text","text":"second answer"}]})";
    // A hand-built line that repeats the "result" key, which the server's JSON reader refuses.
    const std::string twice = R"({"id":"r0","method":"tool.respond","params":{"request_id":")" +
                              request_id + R"(","result":)" + first + R"(,"result":)" + second +
                              "}}";
    ASSERT_TRUE(child.write_line(twice));
    // The expected column is just past the second "result" key including its quotes; for example,
    // if that key starts at offset 100, the column is 108.
    const std::size_t column = twice.rfind(R"("result")") + std::string_view(R"("result")").size();
    const json refused =
        read_until(child, [](const json& line) { return line.contains("error"); }).back();
    // The refusal has a null id although the line named r0, and error code -2.
    EXPECT_EQ(refused,
              json({{"id", nullptr},
                    {"error",
                     {{"code", -2},
                      {"message", "invalid JSON: duplicate field `result` at line 1 column " +
                                      std::to_string(column)}}}}));
    // The chat is still waiting: a proper answer afterwards completes it, and only the first
    // answer's text reaches the model.
    send(child, "r1", "tool.respond", {{"request_id", request_id}, {"result", json::parse(first)}});
    EXPECT_EQ(read_until(child, closes_chat).back()["data"]["end_reason"], "completed");
    ASSERT_EQ(model.bodies().size(), 2u);
    const std::string body = model.bodies()[1].dump();
    EXPECT_NE(body.find("first answer"), std::string::npos);
    EXPECT_EQ(body.find("second answer"), std::string::npos);
}

TEST_F(AgentStdio, ABlockedToolCallCarriesTheBlocksOwnReason) {
    FakeModel model(kOpenAi, {FakeResponse::event_stream({kOpenAi.call(
                                  "call_1", "write", {{"file_path", "x.txt"}, {"content", "x"}})}),
                              FakeResponse::event_stream({kOpenAi.text("Understood.")})});
    StdioHarness child = start();
    json params = chat_params(kOpenAi, model, "Write x.");
    // Blocking "write" by name makes the model's write call refused by policy, so no file may be
    // created.
    params["blocked_tool_names"] = {"write"};
    send(child, "c1", "agent.chat", params);
    std::vector<json> lines = read_until(child, closes_chat);
    const std::string reason =
        "Tool \"write\" is disabled by the interactive-chat session capability profile.";
    const auto blocked = std::ranges::find_if(
        lines, [](const json& line) { return is_event(line, "tool_blocked"); });
    ASSERT_NE(blocked, lines.end());
    EXPECT_EQ((*blocked)["data"]["reason"], reason);
    EXPECT_EQ((*blocked)["data"]["source"], "policy_deny");
    // A block ends the run; the model's tool result is kept in the history.
    const json stored = load_session(child, "s1")["result"]["messages"];
    EXPECT_NE(stored.dump().find("is disabled by the interactive-chat session"), std::string::npos)
        << stored;
    EXPECT_FALSE(fs::exists(work() / "x.txt"));
}

TEST_F(AgentStdio, FaultyHostToolDeclarationsAreRefusedBeforeTheModelIsAsked) {
    struct Case {
        const char* tools;
        const char* message;
    };
    // Each case names the offending index. Note that the third case reports tools[1], not the
    // number 5 at tools[0].
    const Case cases[] = {
        {R"([{"name":"ask","input_schema":{"type":"object"}},{"name":"ask"}])",
         R"(invalid params.tools[1]: tool "ask" is declared more than once)"},
        {R"([{"name":""}])", "invalid params.tools[0]: tool name is empty"},
        {R"([5,{"name":"ask","input_schema":null,"parameters":{"type":"object"}}])",
         R"(invalid params.tools[1]: tool "ask": input_schema is not an object)"},
        {R"([{"name":"ask","parameters":[]}])",
         R"(invalid params.tools[0]: tool "ask": parameters is not an object)"},
    };
    // The fake has no responses, and the empty list of bodies at the end proves the model was
    // never asked.
    FakeModel model(kOpenAi, {});
    StdioHarness child = start();
    // One child serves every case, so each refusal must leave the server ready for the next chat.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tools);
        json params = chat_params(kOpenAi, model, "Hi.");
        params["tools"] = json::parse(c.tools);
        send(child, "c1", "agent.chat", params);
        const json answer = read_until(child, closes_chat).back();
        EXPECT_EQ(answer["error"], (json{{"code", -2}, {"message", c.message}}));
    }
    EXPECT_TRUE(model.bodies().empty());
}

TEST_F(AgentStdio, CancellingMidStreamEndsTheRunAborted) {
    // One text chunk is sent, then the stream stalls before [DONE], holding the run mid-stream
    // until it is cancelled.
    FakeResponse stalled = FakeResponse::event_stream(
        {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hal\"},\"finish_reason\":null}]}\n\n",
         "data: [DONE]\n\n"});
    stalled.stall_after_chunks = 1;
    FakeModel model(kOpenAi, {stalled});
    StdioHarness child = start();
    send(child, "c1", "agent.chat", chat_params(kOpenAi, model, "Talk."));
    read_until(child, [](const json& line) { return is_event(line, "text_delta"); });
    // agent.cancel names the chat by its request id, c1.
    send(child, "x", "agent.cancel", {{"target_id", "c1"}});
    std::vector<json> lines = read_until(child, closes_chat);
    EXPECT_EQ(lines.back()["data"]["end_reason"], "aborted");
    // The stalled responses are released so the fake server can finish.
    model.server.release_stalls();
    json stored = load_session(child, "s1")["result"]["messages"];
    ASSERT_GE(stored.size(), 1u);  // the prompt is kept although the run was cancelled
    EXPECT_EQ(stored[0]["content"], "Talk.");
}

TEST_F(AgentStdio, AnOverflowCompactsAndTheStoreKeepsEveryMessage) {
    const session::SessionStore store =
        session::SessionStore::open(sessions(), std::nullopt).value();
    // The first request gets a 400 "prompt is too long" error, which starts an overflow
    // compaction. The second stream is the summary and the third is the answer to the prompt.
    const std::string big(60000, 'w');
    std::vector<ai::Message> old = {ai::UserMessage{"first " + big},
                                    ai::AssistantMessage{{ai::TextBlock{"ok " + big}}, ai::StopReason::EndTurn, {}},
                                    ai::UserMessage{"second " + big},
                                    ai::AssistantMessage{{ai::TextBlock{"fine"}}, ai::StopReason::EndTurn, {}}};
    ASSERT_TRUE(store.append_all("s1", old));
    FakeModel model(kAnthropic,
                    {FakeResponse{400, {}, R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})"},
                     FakeResponse::event_stream({kAnthropic.text("SUMMARY")}),
                     FakeResponse::event_stream({kAnthropic.text("Short answer.")})});
    StdioHarness child = start();
    send(child, "c1", "agent.chat", chat_params(kAnthropic, model, "Go on."));
    std::vector<json> lines = read_until(child, closes_chat);
    auto compaction = std::find_if(lines.begin(), lines.end(),
                                   [](const json& line) { return is_event(line, "compaction"); });
    ASSERT_NE(compaction, lines.end());
    EXPECT_EQ((*compaction)["data"]["reason"], "Overflow");
    const std::uint64_t folded = (*compaction)["data"]["compacted"];
    EXPECT_GT(folded, 0u);
    EXPECT_EQ(lines.back()["data"]["end_reason"], "completed");

    auto stored = store.load("s1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 6u);  // the four old, the prompt, the answer: whole
    EXPECT_EQ(std::vector<ai::Message>(stored->begin(), stored->begin() + 4), old);
    EXPECT_EQ(stored->back(), (ai::Message{ai::AssistantMessage{
                                  {ai::TextBlock{"Short answer."}}, ai::StopReason::EndTurn,
                                  ai::TokenUsage{10, 3, {}, {}}}}));
    auto record = store.load_compaction("s1");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->summary, "SUMMARY");
    // The compaction record covers exactly as many messages as the event reported as compacted.
    EXPECT_EQ((*record)->covered_message_count, folded);
}

TEST_F(AgentStdio, OneShotChatPrintsEveryLineAndCompactReportsAnEmptySession) {
    FakeModel model(kOpenAi, {FakeResponse::event_stream({kOpenAi.text("One shot.")})});
    // One-shot mode with no --session-id, so the run creates a session of its own.
    StdioHarness child = start({"agent", "chat", "--message", "hi", "--provider-type",
                                "openai-compatible", "--api-key", "k", "--model", "m",
                                "--base-url", model.server.url(), "--sessions-dir", sessions()});
    child.close_stdin();
    std::vector<json> lines;
    while (auto line = child.read_line(kTimeout)) lines.push_back(json::parse(*line));
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(is_event(lines.front(), "agent_start"));
    EXPECT_TRUE(is_event(lines.back(), "done"));
    // One-shot lines carry a null id.
    for (const json& line : lines) EXPECT_EQ(line["id"], nullptr);
    const std::string session_id = lines.back()["data"]["session_id"];
    // The generated session id has 36 characters, and its session holds the prompt and the answer.
    EXPECT_EQ(session_id.size(), 36u);
    EXPECT_EQ(session::SessionStore::open(sessions(), std::nullopt)->load(session_id)->size(), 2u);

    StdioHarness compact = start({"agent", "compact", "--session-id", "none", "--provider-type",
                                  "openai-compatible", "--api-key", "k", "--model", "m",
                                  "--sessions-dir", sessions()});
    compact.close_stdin();
    // A failed one-shot compact prints its error response as one compact JSON line on standard
    // output, and the exit status is still 0.
    EXPECT_EQ(compact.read_line(kTimeout),
              R"({"error":{"code":-2,"message":"session is empty, nothing to compact"},"id":null})");
    EXPECT_EQ(compact.read_line(kTimeout), std::nullopt);
    EXPECT_EQ(compact.wait_exit(kTimeout), 0);
}

}  // namespace
