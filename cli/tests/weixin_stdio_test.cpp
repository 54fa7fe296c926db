// The live weixin.* methods over the stdio server of the built binary, against a fake
// iLink server on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "testkit/fake_http_server.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::FakeResponse;

// Calls the live `weixin.*` methods of the built binary's stdio server against a `FakeHttpServer`
// on loopback, then checks each reply together with the HTTP requests the server recorded.
// `exchange` numbers requests 1, 2, 3 and so on across a test and reads exactly one reply line for
// each. The child is started with trace logging and every proxy variable unset. The tests cover
// how a poll steps the returned `state`, the request headers and body, how a send trims its fields
// and makes a fresh message id, how transport failures are worded, how a stalled or malformed poll
// becomes a retry event, and that the token stays out of standard error.
constexpr auto kTimeout = 10s;
// A distinctive token, so that the stderr test can search for it verbatim.
constexpr const char* kToken = "tok-7f3a9c-secret";

class WeixinOverStdio : public ::testing::Test {
protected:
    // The response to one request line, parsed.
    json exchange(const std::string& method, const json& params) {
        // Ids count up per fixture, so a reply can be matched to its request even after an earlier
        // read timed out.
        const std::string id = std::to_string(++last_id_);
        const json request = {{"id", id}, {"method", method}, {"params", params}};
        EXPECT_TRUE(child_.write_line(platform::write_json(request)));
        const auto line = child_.read_line(kTimeout);
        // A timed-out read gives null JSON, and every later index into it then yields null, so the
        // assertions fail instead of crashing.
        if (!line) return json();
        // `json::parse` throws on a line that is not JSON, which fails the test with the parser's
        // message.
        const json response = json::parse(*line);
        EXPECT_EQ(response["id"], id);
        return response;
    }

    json config(const std::string& base_url) const {
        return {{"baseUrl", base_url}, {"token", kToken}};
    }

    testkit::TempDir home_;
    testkit::FakeHttpServer server_;
    // `home_` and `server_` are declared before `child_`, so both exist before the child starts.
    // The proxy variables are removed so no proxy set in the test's environment can route the
    // child's requests.
    testkit::StdioHarness child_ = testkit::start_kestrune(
        {"stdio"}, home_.path(),
        {{"KESTRUNE_LOG", "trace"},
         {"KESTRUNE_LOCK_FILE", (home_.path() / "k.lock").string()},
         {"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
         {"HTTP_PROXY", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
         {"ALL_PROXY", std::nullopt}, {"all_proxy", std::nullopt}});
    int last_id_ = 0;
};

TEST_F(WeixinOverStdio, PollLiveOnceSendsTheILinkCallAndStepsTheState) {
    server_.on("POST", "/ilink/bot/getupdates",
               FakeResponse{.status = 200,
                            .body = R"({"ret":0,"get_updates_buf":"c1","longpolling_timeout_ms":30000,
                                        "msgs":[{"from_user_id":"u1","message_id":"m1",
                                                 "item_list":[{"type":1,"text_item":{"text":"hi"}}]}]})"});
    // Given with a trailing slash, the URL still yields the target `/ilink/bot/getupdates` with no
    // doubled slash, as checked below.
    const json response = exchange("weixin.poll-live-once", {{"config", config(server_.url() + "/")}});
    const json& result = response["result"];
    EXPECT_EQ(result["request"], json::parse(R"({"endpoint":"ilink/bot/getupdates","timeout_ms":35000,
        "token":"tok-7f3a9c-secret","payload":{"get_updates_buf":""}})"));
    // The next state takes its cursor "c1" and its 30000 ms timeout from the server's reply, and
    // the failure count stays at 0.
    EXPECT_EQ(result["state"], json::parse(R"({"status":"connected","cursor":"c1","timeout_ms":30000,
                                                "consecutive_failures":0})"));
    std::vector<std::string> events;
    for (const json& event : result["events"])
        events.push_back(event["kind"].get<std::string>() + "/" + event["action"].get<std::string>());
    // The three events come in a fixed order: the fetch request, the status change, then one event
    // per received message.
    EXPECT_EQ(events, (std::vector<std::string>{"transport_requested/fetch_updates",
                                                "status_changed/connected",
                                                "message_received/emit_message"}));
    EXPECT_EQ(result["events"][2]["message"]["text"], "hi");

    // The second poll passes the returned state back in, so its body carries `get_updates_buf`
    // "c1" where the first carried "".
    exchange("weixin.poll-live-once", {{"config", config(server_.url())}, {"state", result["state"]}});
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const testkit::RecordedRequest& first = requests[0];
    EXPECT_EQ(first.target, "/ilink/bot/getupdates");
    EXPECT_EQ(first.body, R"({"base_info":{"channel_version":"2.2.0"},"get_updates_buf":""})");
    EXPECT_EQ(requests[1].body, R"({"base_info":{"channel_version":"2.2.0"},"get_updates_buf":"c1"})");
    EXPECT_EQ(first.header("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(first.header("authorizationtype"), "ilink_bot_token");
    EXPECT_EQ(first.header("ilink-app-id"), "bot");
    EXPECT_EQ(first.header("ilink-app-clientversion"), "131584");
    EXPECT_EQ(first.header("content-type"), "application/json");
    const std::string uin = first.header("x-wechat-uin").value_or("");
    // The uin header is 32 lowercase hex characters and differs between the two requests.
    EXPECT_EQ(uin.size(), 32u);
    EXPECT_EQ(uin.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(requests[1].header("x-wechat-uin"), uin);
}

TEST_F(WeixinOverStdio, SendTextLiveBodyAndReplies) {
    server_.on("POST", "/ilink/bot/sendmessage", FakeResponse{.status = 200, .body = R"({"ret":0})"});
    // The recipient, text and context token are given padded with spaces; the body below shows
    // them trimmed.
    const json sent = exchange("weixin.send-text-live", {{"config", config(server_.url())},
                                                         {"to", " u1 "},
                                                         {"text", " hello "},
                                                         {"context_token", " ctx "}});
    const std::string message_id = sent["result"]["message_id"];
    EXPECT_TRUE(message_id.starts_with("weixin-")) << message_id;
    // The id is "weixin-" (7 characters) followed by 36 characters, and it reappears as
    // `client_id` in the request body.
    EXPECT_EQ(message_id.size(), 7u + 36u);
    EXPECT_EQ(sent["result"]["response"], json({{"ret", 0}}));
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].body,
              R"({"base_info":{"channel_version":"2.2.0"},"msg":{"client_id":")" + message_id +
                  R"(","context_token":"ctx","from_user_id":"","item_list":[{"text_item":{"text":"hello"},)"
                  R"("type":1}],"message_state":2,"message_type":2,"to_user_id":"u1"}})");
    const json again = exchange("weixin.send-text-live", {{"config", config(server_.url())},
                                                          {"to", "u1"}, {"text", "x"}});
    // Each send gets a new message id.
    EXPECT_NE(again["result"]["message_id"], message_id);
}

TEST_F(WeixinOverStdio, FailedRepliesAnswerWithTheTransportText) {
    const std::string long_body(300, 'e');
    struct Case {
        FakeResponse reply;
        json expected;  // the whole error or result object
    };
    // A 500 reply is quoted with at most its first 200 body characters. An empty body fails as
    // invalid JSON. A body of "null" is not an error and comes back as `response: null`.
    const Case cases[] = {
        {{.status = 500, .body = long_body},
         {{"error", {{"code", -2},
                     {"message", "iLink POST ilink/bot/sendmessage HTTP 500 Internal Server Error: " +
                                     long_body.substr(0, 200)}}}}},
        {{.status = 200, .body = ""},
         {{"error", {{"code", -2},
                     {"message", "iLink POST ilink/bot/sendmessage invalid json: EOF while parsing a "
                                 "value at line 1 column 0"}}}}},
        {{.status = 200, .body = "null"}, {{"response", nullptr}}},
    };
    for (const Case& c : cases) {
        // Each case gets its own server, so it records only its own request.
        testkit::FakeHttpServer server;
        server.on("POST", "/ilink/bot/sendmessage", c.reply);
        const json response = exchange("weixin.send-text-live",
                                       {{"config", config(server.url())}, {"to", "u"}, {"text", "t"}});
        if (c.expected.contains("error")) {
            EXPECT_EQ(response["error"], c.expected["error"]);
        } else {
            EXPECT_EQ(response["result"]["response"], c.expected["response"]);
        }
    }
}

TEST_F(WeixinOverStdio, SlowAndRefusedPollsBecomeRetryEvents) {
    server_.on("POST", "/ilink/bot/getupdates",
               FakeResponse{.status = 200, .body = "{}", .stall_before_head = true});
    const auto started = std::chrono::steady_clock::now();
    const json slow = exchange("weixin.poll-live-once",
                               {{"config", config(server_.url())},
                                {"state", {"connected", "c", 300, 0}}});
    // The poll gives up on its own time-out; the stall is only released below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    server_.release_stalls();
    const json& event = slow["result"]["events"][0];
    EXPECT_EQ(event["kind"], "retry_scheduled");
    EXPECT_TRUE(event["action"].get<std::string>().starts_with(
        "retry:iLink POST ilink/bot/getupdates failed: "))
        << event["action"];
    // A failed poll increments `consecutive_failures` from 0 to 1 and becomes a `retry_scheduled`
    // event instead of an error reply.
    EXPECT_EQ(slow["result"]["state"]["consecutive_failures"], 1);

    const json refused = exchange("weixin.send-text-live",
                                  {{"config", config("http://203.0.113.9:" + std::to_string(server_.port()))},
                                   {"to", "u"}, {"text", "t"}});
    // The non-loopback host is refused under the https rule, so the error names `base_url` and not
    // a connection failure.
    EXPECT_EQ(refused["error"]["message"],
              "iLink POST ilink/bot/sendmessage failed: base_url must use https");

    const json not_object = [&] {
        testkit::FakeHttpServer server;
        server.on("POST", "/ilink/bot/getupdates", FakeResponse{.status = 200, .body = "[]"});
        return exchange("weixin.poll-live-once", {{"config", config(server.url())}});
    }();
    // A JSON reply that is not an object also becomes a retry event, with the validation message
    // as its action text.
    EXPECT_EQ(not_object["result"]["events"][0]["action"],
              "retry:params.response must be an object");
}

TEST_F(WeixinOverStdio, TheTokenNeverReachesStandardError) {
    server_.on("POST", "/ilink/bot/getupdates", FakeResponse{.status = 401, .body = "denied"});
    exchange("weixin.poll-live-once", {{"config", config(server_.url())}});
    exchange("weixin.send-text-live", {{"config", config(server_.url())}, {"to", "u"}, {"text", "t"}});
    // Closing stdin ends the server loop. A zero exit status then confirms a normal shutdown
    // before stderr is read.
    child_.close_stdin();
    EXPECT_EQ(child_.wait_exit(kTimeout), 0);
    const std::string errors = child_.read_stderr_all(kTimeout);
    // With trace logging the method name does appear in stderr, so the absence of the token
    // checked next is meaningful.
    EXPECT_NE(errors.find("weixin.poll-live-once"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kToken), std::string::npos) << errors;
}

}  // namespace
