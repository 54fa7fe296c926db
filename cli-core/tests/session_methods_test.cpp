// The session.* and images.* methods, called as the dispatcher calls them.
#include <gtest/gtest.h>

#include <regex>

#include "cli-core/handler/images.h"
#include "cli-core/handler/session.h"
#include "platform/json_writer.h"
#include "session/deletion_workers.h"
#include "testkit/temp_dir.h"
#include "tools/policy/engine.h"

namespace cli_core::handler {
namespace {

using nlohmann::json;

// Calls the session and images handlers directly with a fresh temporary store per test and returns
// the exact response line.
class SessionMethods : public ::testing::Test {
protected:
    // The response line of one request; `params` gets the temporary store's directories
    // when it is an object.
    std::string call(const std::string& method, std::optional<json> params = json::object(),
                     HandlerContext context = {}) {
        // Absent or non-object params are passed through untouched, so "missing params" cases
        // reach the handler as sent.
        if (params && params->is_object()) {
            (*params)["sessions_dir"] = (temp.path() / "s").string();
            (*params)["images_dir"] = (temp.path() / "i").string();
        }
        // The id is always "1", matching the result() and error() helpers.
        Request request{"1", method, std::move(params)};
        // The method prefix picks the handler, as the dispatcher would.
        const Response response = method.starts_with("images.")
                                      ? handle_images(std::move(request), std::move(context))
                                      : handle_session(std::move(request), std::move(context));
        return response_line(response);
    }

    static std::string result(const std::string& value) { return R"({"id":"1","result":)" + value + "}"; }
    // The message is inserted without escaping, so expected texts containing quotes must already
    // carry their escapes.
    static std::string error(int code, const std::string& message) {
        return R"({"id":"1","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + "\"}}";
    }

    testkit::TempDir temp;
    const json user = {{"role", "user"}, {"content", "hi"}};
};

TEST_F(SessionMethods, RefusalsNameTheParameter) {
    // Method names compare with case. Numbers of the wrong kind ("2", -1, 2.0) count as missing,
    // while wrong-typed sequences are reported as invalid. An index past an empty transcript and
    // undecodable base64 fail with -3.
    const struct {
        const char* method;
        std::optional<json> params;
        std::string answer;
    } cases[] = {
        {"session.List", std::nullopt, error(-1, "unknown session method: session.List")},
        {"session.append", std::nullopt, error(-2, "missing params")},
        {"session.exists", std::nullopt, error(-2, "missing params.session_id")},
        {"session.delete", std::nullopt, error(-2, "missing params.session_id")},
        {"session.append", json{{"session_id", "s"}}, error(-2, "missing params.message")},
        {"session.append", json{{"session_id", "s"}, {"message", {{"role", "x"}}}},
         error(-2, "invalid message: unknown variant `x`, expected `user` or `assistant`")},
        {"session.append-all", json{{"session_id", "s"}, {"messages", 1}},
         error(-2, "invalid messages: invalid type: integer `1`, expected a sequence")},
        {"session.edit-message", json{{"session_id", "s"}, {"index", "2"}}, error(-2, "missing params.index")},
        {"session.fork", json{{"session_id", "s"}, {"from_index", -1}}, error(-2, "missing params.from_index")},
        {"session.save-compaction", json{{"session_id", "s"}, {"summary", "x"}, {"covered_message_count", 2.0}},
         error(-2, "missing params.covered_message_count")},
        {"session.delete-intent", json{{"session_ids", "s1"}},
         error(-2, "invalid params.session_ids: invalid type: string \\\"s1\\\", expected a sequence")},
        {"session.list-delete-states", json{{"session_ids", nullptr}},
         error(-2, "invalid params.session_ids: invalid type: null, expected a sequence")},
        {"session.backfill-record-ids", std::nullopt, error(-2, "missing params.session_ids")},
        {"session.prompt-history-step", std::nullopt, error(-2, "missing params.direction")},
        {"session.prompt-history-step", json{{"direction", "up"}},
         error(-2, "invalid params.direction: unknown variant `up`, expected `older` or `newer`")},
        {"session.edit-message", json{{"session_id", "s"}, {"index", 4}, {"message", {{"role", "user"}, {"content", "x"}}}},
         error(-3, "Index 4 out of bounds (len=0)")},
        {"images.Save", std::nullopt, error(-1, "unknown images method: images.Save")},
        {"images.save", std::nullopt, error(-2, "missing params")},
        {"images.save", json{{"conversation_id", "c"}, {"media_type", 5}}, error(-2, "missing params.media_type")},
        {"images.save", json{{"conversation_id", "c"}, {"media_type", "image/png"}, {"data", "AAE"}},
         error(-3, "Base64 decode error: Invalid padding")},
        {"images.resolve-ref", json{{"ref", "kestrune-image://c1"}}, error(-3, "Invalid image ref: kestrune-image://c1")},
    };
    // call adds the store directories only to object params.
    for (const auto& c : cases) EXPECT_EQ(call(c.method, c.params), c.answer) << c.method;
}

// A blank directory would name the server's working directory: refused before any
// store is opened, as is an image without a conversation.
TEST_F(SessionMethods, BlankDirectoriesAndAnEmptyConversationAreRefused) {
    const std::string sessions = (temp.path() / "s").string();
    const std::string images = (temp.path() / "i").string();
    const struct {
        const char* method;
        json params;
        std::string answer;
    } cases[] = {
        {"session.list", {{"sessions_dir", ""}}, error(-2, "invalid params.sessions_dir: must not be blank")},
        {"session.load", {{"session_id", "s"}, {"sessions_dir", sessions}, {"images_dir", " "}},
         error(-2, "invalid params.images_dir: must not be blank")},
        {"session.delete-intent",
         {{"session_ids", {"s"}}, {"abandon_scratch", true}, {"scratch_root", ""}, {"sessions_dir", sessions}},
         error(-2, "invalid params.scratch_root: must not be blank")},
        {"images.save", {{"conversation_id", "c"}, {"media_type", "image/png"}, {"data", "AAEC"}, {"images_dir", ""}},
         error(-2, "invalid params.images_dir: must not be blank")},
        {"images.save", {{"conversation_id", ""}, {"media_type", "image/png"}, {"data", "AAEC"}, {"images_dir", images}},
         error(-2, "invalid params.conversation_id: must not be empty")},
    };
    for (const auto& c : cases) {
        // The request is built directly, because call would overwrite the blank directories under
        // test.
        Request request{"1", c.method, c.params};
        const Response response = std::string_view(c.method).starts_with("images.")
                                      ? handle_images(std::move(request), {})
                                      : handle_session(std::move(request), {});
        EXPECT_EQ(response_line(response), c.answer) << c.method;
    }
    // Neither directory was created: each refusal came before any store was opened.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "s"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "i"));
}

TEST_F(SessionMethods, TranscriptListingAndCompactionRoundTrip) {
    // The record id is 36 characters of lowercase hex and hyphens.
    EXPECT_TRUE(std::regex_match(call("session.append", json{{"session_id", "s"}, {"message", user}}),
                                 std::regex(R"re(\{"id":"1","result":\{"record_id":"[0-9a-f-]{36}"\}\})re")));
    // Two more messages, so the transcript now holds 3.
    EXPECT_NE(call("session.append-all", json{{"session_id", "s"}, {"messages", {user, user}}})
                  .find(R"("appended":2,"record_ids":[")"),
              std::string::npos);
    // An offset past the end gives an empty list, with the limit defaulting to the total of 3.
    EXPECT_EQ(call("session.load", json{{"session_id", "s"}, {"offset", 5}}),
              result(R"({"limit":3,"messages":[],"offset":5,"total":3})"));
    EXPECT_EQ(call("session.load", json{{"session_id", "s"}, {"offset", 1}, {"limit", 1}}),
              result(R"({"limit":1,"messages":[{"content":"hi","role":"user"}],"offset":1,"total":3})"));
    // Removing index 2 leaves 2 records, as load-records shows next.
    EXPECT_EQ(call("session.delete-message", json{{"session_id", "s"}, {"index", 2}}), result(R"("ok")"));
    EXPECT_NE(call("session.load-records", json{{"session_id", "s"}}).find(R"("total":2)"), std::string::npos);
    EXPECT_EQ(call("session.exists", json{{"session_id", "s"}}), result("true"));
    // Page 0 is reported as page 1, and per_page 0 gives no items though one session exists.
    EXPECT_NE(call("session.list", json{{"page", 0}, {"per_page", 0}}).find(R"("items":[],"page":1,"per_page":0,"total":1)"),
              std::string::npos);
    EXPECT_NE(call("session.fork", json{{"session_id", "s"}, {"from_index", 1}}).find(R"("new_session_id":")"),
              std::string::npos);
    EXPECT_EQ(call("session.load-compaction", json{{"session_id", "s"}}), result("null"));
    EXPECT_EQ(call("session.save-compaction", json{{"session_id", "s"}, {"summary", "sum"}, {"covered_message_count", 2}}),
              result(R"("ok")"));
    EXPECT_NE(call("session.load-compaction", json{{"session_id", "s"}}).find(R"({"covered_message_count":2,"summary":"sum","updated_at":")"),
              std::string::npos);
    // "s" needs no new record ids and "none" has no session, so nothing is updated.
    EXPECT_EQ(call("session.backfill-record-ids", json{{"session_ids", {"s", "none"}}}),
              result(R"({"skipped_missing_session":1,"skipped_unchanged":1,"updated":0,"updated_records":0})"));
    // Stepping to older prompts finds the user's text "hi".
    const std::string step = call("session.prompt-history-step", json{{"direction", "older"}});
    EXPECT_NE(step.find(R"("value":"hi")"), std::string::npos) << step;
}

TEST_F(SessionMethods, DeleteHidesTheSessionAndClearsItsPolicyState) {
    ASSERT_NE(call("session.append", json{{"session_id", "s"}, {"message", user}}).find("record_id"), std::string::npos);
    HandlerContext context;
    // Yolo mode set for "s" in a policy engine given through the context; the delete must clear
    // it.
    context.security = SecurityContext{};
    context.security->policy_engine = std::make_shared<tools::policy::PolicyEngine>();
    context.security->policy_engine->set_yolo_mode(std::string("s"), true);
    EXPECT_EQ(call("session.delete", json{{"session_id", "s"}}, context), result(R"("ok")"));
    EXPECT_FALSE(context.security->policy_engine->is_yolo_mode(std::string("s")));
    EXPECT_EQ(call("session.exists", json{{"session_id", "s"}}), result("false"));
    // After delete the session is hidden: exists answers false and load reports it pending
    // deletion.
    EXPECT_EQ(call("session.load", json{{"session_id", "s"}}), error(-3, "Session 's' is pending deletion"));

    // A delete intent for a session that was never created is still pending, and the reply does
    // not echo channel_patch.
    const std::string intent = call("session.delete-intent",
                                    json{{"session_ids", {"t"}}, {"channel_patch", {{"channel", 5}}}});
    EXPECT_NE(intent.find(R"("state":"pending")"), std::string::npos) << intent;
    EXPECT_EQ(intent.find("channel_patch"), std::string::npos);
    // Waits for the background deletion workers before the states are listed.
    session::DeletionWorkers::instance().wait_idle();
    EXPECT_NE(call("session.list-delete-states", json{{"session_ids", {"t"}}}).find(R"("session_ids":["t"])"),
              std::string::npos);
}

TEST_F(SessionMethods, CancelledAppendAnswersCancelledAndKeepsTheLine) {
    HandlerContext context;
    context.cancel.emplace();
    // The token is cancelled before the call begins.
    context.cancel->cancel();
    const std::string answer = call("session.append", json{{"session_id", "s"}, {"message", user}}, context);
    // Either may win when both are ready; a cancelled answer leaves the append running.
    EXPECT_TRUE(answer == error(-3, "request cancelled") || answer.find("record_id") != std::string::npos);
}

TEST_F(SessionMethods, ImagesSaveResolveAndDelete) {
    // "AA==" decodes to one byte. The ref names the conversation and a 64-hex-digit file name with
    // a .png extension.
    const std::string saved = call("images.save", json{{"conversation_id", "c1"}, {"media_type", "image/png"}, {"data", "AA=="}});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(saved, match, std::regex(R"re(\{"id":"1","result":\{"ref":"(kestrune-image://c1/[0-9a-f]{64}\.png)"\}\})re")))
        << saved;
    // The ref resolves to that file name under images_dir/c1.
    EXPECT_EQ(call("images.resolve-ref", json{{"ref", match[1].str()}}),
              result(R"({"path":")" + (temp.path() / "i" / "c1").string() + "/" +
                     match[1].str().substr(match[1].str().rfind('/') + 1) + R"("})"));
    EXPECT_EQ(call("images.delete-conversation", json{{"conversation_id", "c1"}}), result(R"("ok")"));
    // Deleting a conversation that has no images also answers "ok".
    EXPECT_EQ(call("images.delete-conversation", json{{"conversation_id", "never"}}), result(R"("ok")"));
}

}  // namespace
}  // namespace cli_core::handler
