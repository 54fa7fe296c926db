// tool.execute and tool.list over the stdio server of the built binary: consent,
// session grants, cancellation and the workspace's checkpoint session.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "platform/json_reader.h"
#include "testkit/files.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Drives `tool.execute`, `tool.list`, `permission.respond`, `request.cancel` and the `backup.*`
// methods through the stdio server of the built binary. `Lines` handles output that interleaves
// consent events with responses: it keeps each line it reads until some later query claims it, and
// it can also insist that the very next line is a given response. That second check is how the
// tests prove no consent question was asked. The fixture owns two temporary directories, the
// server's home and a parent of the workspace `ws` and of `outside`, and builds the params for a
// write outside the workspace and for a terminal run. Each test starts its own child and walks one
// consent or checkpoint rule through in order.
constexpr auto kTimeout = 20s;

// Output lines taken by what they are, so that unrelated lines may come in any order.
class Lines {
public:
    explicit Lines(testkit::StdioHarness& child) : child_(child) {}

    void send(const json& request) { ASSERT_TRUE(child_.write_line(request.dump())); }

    // The first line, read or kept, that `match` accepts; null when none comes in time.
    json take(const std::function<bool(const json&)>& match) {
        // Kept lines are searched first, oldest first, so a line read during an earlier query is
        // found before anything new is read.
        for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
            if (!match(*kept)) continue;
            json found = std::move(*kept);
            // Erasing invalidates `kept`, but the function returns at once, so the loop never
            // advances past it.
            kept_.erase(kept);
            return found;
        }
        while (const auto line = child_.read_line(kTimeout)) {
            // A line that is not JSON is wrapped as a JSON string instead of being dropped, so it
            // still sits in `kept_` and can be matched.
            json parsed = platform::parse_json(*line).value_or(json(*line));
            if (match(parsed)) return parsed;
            // A line no query wants yet is kept for later. The loop ends only when `read_line`
            // yields nothing within `kTimeout`.
            kept_.push_back(std::move(parsed));
        }
        return nullptr;
    }

    json response(const std::string& id) {
        // Lines carrying `event` are excluded because a consent event also has an `id`, and that
        // id must not be taken for a response.
        return take([&](const json& line) { return line.value("id", json()) == id && !line.contains("event"); });
    }

    json permission_request() {
        return take([](const json& line) { return line.value("event", json()) == "permission_request"; });
    }

    // The very next line, which must be the response of `id` (nothing asked in between).
    json next_is_response(const std::string& id) {
        // A line left in `kept_` arrived before anything read here, so "next" would be false if
        // any remained.
        EXPECT_TRUE(kept_.empty());
        const auto line = child_.read_line(kTimeout);
        // A missing line becomes the text "null", and unparsable text becomes null as well, so the
        // id check below fails instead of throwing.
        const json parsed = platform::parse_json(line.value_or("null")).value_or(nullptr);
        EXPECT_EQ(parsed.value("id", json()), id) << parsed.dump();
        return parsed;
    }

    // Answers the consent request `event` and waits for the answer's own response.
    void answer(const json& event, std::string_view decision, std::optional<std::string> scope) {
        // The event's own `id` is the request id that `permission.respond` refers to.
        json params = {{"request_id", event["id"]}, {"decision", decision}};
        if (scope) params["scope"] = *scope;
        send({{"id", "answer"}, {"method", "permission.respond"}, {"params", params}});
        // The fixed id "answer" can be reused across calls because each call consumes its own
        // response before returning.
        EXPECT_EQ(response("answer")["result"], json({{"resolved", true}}));
    }

private:
    testkit::StdioHarness& child_;
    std::deque<json> kept_;
};

// The result shape the server gives for a tool call that failed or was refused: a single text item
// with `is_error` set.
json error_result(const std::string& text) {
    return {{"content", {{{"text", text}, {"type", "text"}}}}, {"is_error", true}};
}

json execute(const std::string& id, json params) {
    return {{"id", id}, {"method", "tool.execute"}, {"params", std::move(params)}};
}

class ToolOverStdio : public ::testing::Test {
protected:
    testkit::StdioHarness start() {
        return testkit::start_kestrune({"stdio"}, home.path(),
                                       {{"KESTRUNE_LOG", std::nullopt},
                                        {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
    }

    // A write outside the workspace: the policy asks, and allows a session grant.
    json write_outside(std::optional<std::string> session, std::string content = "x") const {
        // The target lies in `dir`, one level above `ws`. A write outside the workspace makes the
        // policy ask for consent.
        json params = {{"name", "write"},
                       {"cwd", ws.string()},
                       {"workspace", ws.string()},
                       {"params", {{"file_path", outside.string()}, {"content", std::move(content)}}}};
        // Without `session_id` the call belongs to no session, which the grant tests rely on.
        if (session) params["session_id"] = *session;
        return params;
    }

    json terminal(const std::string& command, const std::string& session) const {
        // Terminal mode runs `command` as a shell line with `ws` as the working directory, as the
        // `printf ... > notes.txt` tests show.
        return {{"name", "run_process"},
                {"cwd", ws.string()},
                {"workspace", ws.string()},
                {"session_id", session},
                {"params", {{"mode", "terminal"}, {"command", command}}}};
    }

    // The server's home. Checkpoints appear under `.kestrune/checkpoints` inside it.
    testkit::TempDir home;
    testkit::TempDir dir;
    // `ws` and `outside` are built from `dir`, so they must stay declared after it for `dir` to
    // exist when they are initialised.
    const fs::path ws = dir.path() / "ws";
    const fs::path outside = dir.path() / "outside.txt";
};

TEST_F(ToolOverStdio, RunsAndListsAndMakesTheWorkspacesCheckpointSession) {
    testkit::write_text_file(ws / "a.txt", "hello");
    testkit::StdioHarness child = start();
    Lines lines(child);
    // A relative `file_path` is resolved against `cwd`. This call has no `workspace` field.
    lines.send(execute("1", {{"name", "read"}, {"cwd", ws.string()}, {"params", {{"file_path", "a.txt"}}}}));
    const json read = lines.next_is_response("1");
    EXPECT_EQ(read["result"]["is_error"], false) << read.dump();
    EXPECT_NE(read["result"]["content"][0]["text"].get<std::string>().find("hello"), std::string::npos);

    // These raw lines are read directly from the child. That is sound only because `Lines` holds
    // nothing kept at this point.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"3","method":"tool.list","params":{"kind":"Static"}})",
         R"x({"id":"3","error":{"code":-2,"message":"invalid kind: \"Static\" (expected \"static\" | \"deferred\" | \"all\")"}})x"},
        {R"({"id":"4","method":"tool.execute"})", R"({"id":"4","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"5","method":"tool.execute","params":{"name":"nope","workspace":")" + ws.string() + R"("}})",
         R"({"id":"5","error":{"code":-2,"message":"unknown tool: nope"}})"},
    };
    for (const auto& [request, response] : exchanges) {
        ASSERT_TRUE(child.write_line(request));
        EXPECT_EQ(child.read_line(kTimeout), response) << request;
    }
    // Exactly one deferred tool is expected, and it must be `ocr`.
    lines.send({{"id", "2"}, {"method", "tool.list"}, {"params", {{"kind", "deferred"}}}});
    const json deferred = lines.next_is_response("2");
    EXPECT_EQ(deferred["result"]["total"], 1) << deferred.dump();
    EXPECT_EQ(deferred["result"]["tools"][0]["name"], "ocr");
    // The unknown tool's request still made the workspace's checkpoint session.
    const fs::path checkpoints = home.path() / ".kestrune" / "checkpoints";
    ASSERT_TRUE(fs::is_directory(checkpoints));
    // After the read and the unknown tool call, the checkpoints directory holds exactly one entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(checkpoints), fs::directory_iterator()), 1);
}

TEST_F(ToolOverStdio, SessionScopeGrantsLaterIdenticalCallsOfThatSessionOnly) {
    testkit::StdioHarness child = start();
    Lines lines(child);
    // Grant rule traced: call 1 asks, and a session-scoped allow is given for session s1. Call 2,
    // the same tool and path in s1 with different content, is answered without a question.
    lines.send(execute("1", write_outside("s1", "one")));
    const json event = lines.permission_request();
    EXPECT_EQ(event["data"]["allow_session_scope"], true) << event.dump();
    EXPECT_EQ(event["data"]["session_id"], "s1");
    lines.answer(event, "allow", "session");
    EXPECT_EQ(lines.response("1")["result"]["is_error"], false);
    EXPECT_EQ(testkit::read_text_file(outside), "one");

    lines.send(execute("2", write_outside("s1", "two")));
    // `next_is_response` fails if a consent event arrives first, which is what proves no question
    // was asked.
    EXPECT_EQ(lines.next_is_response("2")["result"]["is_error"], false) << "granted: no question";
    EXPECT_EQ(testkit::read_text_file(outside), "two");

    // A grant without a session id would reach every session-less call: none is kept.
    lines.send(execute("3", write_outside(std::nullopt)));
    lines.answer(lines.permission_request(), "allow", "session");
    EXPECT_EQ(lines.response("3")["result"]["is_error"], false);
    lines.send(execute("4", write_outside(std::nullopt, "four")));
    const json asked_again = lines.permission_request();
    ASSERT_TRUE(asked_again.is_object());
    lines.answer(asked_again, "deny", std::nullopt);
    // The denial text is "Permission denied: " followed by the `reason` carried in the consent
    // event.
    EXPECT_EQ(lines.response("4")["result"],
              error_result("Permission denied: " + asked_again["data"]["reason"].get<std::string>()));
    EXPECT_EQ(testkit::read_text_file(outside), "x");
}

TEST_F(ToolOverStdio, DangerousCallsAreNeverGrantedForTheSession) {
    testkit::write_text_file(ws / "gone.txt", "x");
    testkit::StdioHarness child = start();
    Lines lines(child);
    // `rm -f` in terminal mode is flagged as dangerous, with a ten-second countdown in the consent
    // event.
    lines.send(execute("1", terminal("rm -f gone.txt", "s1")));
    const json event = lines.permission_request();
    EXPECT_EQ(event["data"]["dangerous"], true) << event.dump();
    EXPECT_EQ(event["data"]["countdown_seconds"], 10);
    // A session-scoped allow for a dangerous call lets only this call run; the identical call
    // below is asked about again.
    lines.answer(event, "allow", "session");
    EXPECT_EQ(lines.response("1")["result"]["is_error"], false);
    EXPECT_FALSE(fs::exists(ws / "gone.txt"));

    lines.send(execute("2", terminal("rm -f gone.txt", "s1")));
    const json again = lines.permission_request();
    ASSERT_TRUE(again.is_object()) << "asked again";
    lines.answer(again, "deny", "session");
    EXPECT_EQ(lines.response("2")["result"],
              error_result("Permission denied: " + again["data"]["reason"].get<std::string>()));
}

TEST_F(ToolOverStdio, CancelEndsTheWaitForConsentAndWithdrawsTheRequest) {
    testkit::write_text_file(ws / "kept.txt", "x");
    testkit::StdioHarness child = start();
    Lines lines(child);
    // The same cancel rule is checked for an ordinary write and for a dangerous command, both in
    // session s1.
    const std::pair<std::string, json> asking[] = {{"write", write_outside("s1")},
                                                   {"dangerous", terminal("rm -f kept.txt", "s1")}};
    for (const auto& [id, params] : asking) {
        lines.send(execute(id, params));
        const json event = lines.permission_request();
        // `target_id` names the pending tool call. The cancel gets its own "cancelled" result, and
        // the tool call ends with an error result.
        lines.send({{"id", "c"}, {"method", "request.cancel"}, {"params", {{"target_id", id}}}});
        EXPECT_EQ(lines.response("c")["result"], "cancelled");
        EXPECT_EQ(lines.response(id)["result"], error_result("Tool execution cancelled")) << id;
        // The consent request is gone: answering it is answering an unknown request.
        lines.send({{"id", "late"},
                    {"method", "permission.respond"},
                    {"params", {{"request_id", event["id"]}, {"decision", "allow"}}}});
        // `resolved: false` shows that the consent request was withdrawn when the call was
        // cancelled.
        EXPECT_EQ(lines.response("late")["result"], json({{"resolved", false}})) << id;
    }
    // Neither cancelled call ran: the outside file was never written and `kept.txt` still exists.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(ws / "kept.txt"));
}

TEST_F(ToolOverStdio, AConsentAnswerThatSaysTwoThingsIsRefusedAndDecidesNothing) {
    testkit::StdioHarness child = start();
    Lines lines(child);
    lines.send(execute("1", write_outside("s1")));
    const json event = lines.permission_request();
    const std::string answer =
        R"({"id":"twice","method":"permission.respond","params":{"request_id":")" +
        event["id"].get<std::string>() + R"(","decision":"deny","decision":"allow"}})";
    ASSERT_TRUE(child.write_line(answer));
    // The expected column is the 1-based position of the closing quote of the second `"decision"`
    // key. If `rfind` returns offset 100, adding the key's 10 characters gives column 110, which
    // is 0-based offset 109.
    const std::size_t column =
        answer.rfind(R"("decision")") + std::string_view(R"("decision")").size();
    // The error's id is null because the line is rejected before its id is read.
    EXPECT_EQ(lines.take([](const json& line) { return line.contains("error"); }),
              json({{"id", nullptr},
                    {"error",
                     {{"code", -2},
                      {"message", "invalid JSON: duplicate field `decision` at line 1 column " +
                                      std::to_string(column)}}}}));
    // The request still waits for an answer of its own.
    lines.answer(event, "deny", std::nullopt);
    EXPECT_EQ(lines.response("1")["result"],
              error_result("Permission denied: " + event["data"]["reason"].get<std::string>()));
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ToolOverStdio, AProcessRunIsRecordedInTheWorkspacesCurrentTurn) {
    // The workspace must exist here because nothing is written into it before the child starts.
    fs::create_directories(ws);
    testkit::StdioHarness child = start();
    Lines lines(child);
    // Each turn is opened with `backup.begin-turn` for `ws` before the tool call whose changes it
    // records.
    const auto begin_turn = [&](const std::string& turn) {
        lines.send({{"id", "t" + turn}, {"method", "backup.begin-turn"},
                    {"params", {{"turn_id", turn}, {"workspace", ws.string()}}}});
        EXPECT_EQ(lines.response("t" + turn)["result"], json({{"ok", true}}));
    };
    begin_turn("1");
    lines.send(execute("1", terminal("printf one > notes.txt", "s1")));
    // The first run asks for consent. `printf` is not dangerous, so a session grant is kept, and
    // the second run in s1 is answered without a question.
    lines.answer(lines.permission_request(), "allow", "session");
    EXPECT_EQ(lines.response("1")["result"]["is_error"], false);
    begin_turn("2");
    lines.send(execute("2", terminal("printf two > notes.txt", "s1")));
    EXPECT_EQ(lines.next_is_response("2")["result"]["is_error"], false);
    ASSERT_EQ(testkit::read_text_file(ws / "notes.txt"), "two");

    lines.send({{"id", "r"}, {"method", "backup.rollback"},
                {"params", {{"turn_id", "1"}, {"workspace", ws.string()}}}});
    // Rolling back to turn 1 undoes turn 2 only, restoring `notes.txt` to what it held when turn 2
    // began ("one"). The path is reported in canonical form, hence `fs::canonical` here.
    EXPECT_EQ(lines.response("r")["result"],
              json({{"removed", json::array()},
                    {"restored", {fs::canonical(ws / "notes.txt").string()}},
                    {"rolled_back_turns", {"2"}},
                    {"skipped", json::array()}}));
    EXPECT_EQ(testkit::read_text_file(ws / "notes.txt"), "one");
}

}  // namespace
