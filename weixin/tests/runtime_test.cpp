// The long-poll state machine, login replies, scripted sequences and request builders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "weixin/runtime.h"
#include "weixin/send.h"
#include "weixin/sequence_transport.h"
#include "weixin/transport.h"

namespace weixin {
namespace {

using nlohmann::json;

// "kind/action" of each event, and the state after the step as "status cursor timeout failures".
struct StepOutcome {
    std::vector<std::string> events;
    std::string state;
};

// Joins the status word, cursor, timeout and failure count with single spaces; an empty cursor
// therefore leaves two adjacent spaces, as in "connected  35000 0".
std::string state_text(const WeixinRuntimeState& state) {
    return to_json(state.status).get<std::string>() + " " + state.cursor + " " +
           std::to_string(state.timeout_ms) + " " + std::to_string(state.consecutive_failures);
}

// Collects each event as "kind/action" and checks that every event carries the same status,
// cursor, timeout and failure count as the step's resulting state, so events snapshot the state
// after the step rather than any intermediate one.
StepOutcome outcome_of(const WeixinPollOnceResult& result) {
    StepOutcome outcome{{}, state_text(result.state)};
    for (const WeixinRuntimeEvent& event : result.events) {
        // The kind word comes from the event's written form, since no standalone to_json for
        // RuntimeEventKind is declared.
        outcome.events.push_back(to_json(event)["kind"].get<std::string>() + "/" + event.action);
        EXPECT_EQ(state_text({event.status, event.cursor, event.timeout_ms, event.consecutive_failures}),
                  outcome.state);
    }
    return outcome;
}

TEST(WeixinPollStep, StepsByReplyStatus) {
    // The default state: connecting, empty cursor, 35000 ms, no failures; its first success adds a
    // "connected" change before "idle".
    const WeixinRuntimeState initial;
    const WeixinRuntimeState connected{RuntimeStatus::connected, "c0", 35000, 0};
    // Two failures already, so one more failure reaches three and advises backoff.
    const WeixinRuntimeState failing{RuntimeStatus::reconnecting, "c0", 35000, 2};
    struct Case {
        const char* reply;
        WeixinRuntimeState state;
        std::vector<std::string> events;
        const char* after;
    };
    // Cases show: -14 in either errcode or ret means session expired, degraded, with failures
    // reset to 0; any other nonzero ret counts a failure and adopts the reply's cursor and timeout
    // only when usable, so "  " and -1 keep c0 and 35000; a string ret and fractional numbers are
    // ignored, making that reply a plain success; senders with empty from_user_id emit nothing, as
    // does the room_id message under the default config; a count already at 4294967295 stays
    // there.
    const Case cases[] = {
        {R"({"ret":0,"msgs":[]})", initial,
         {"status_changed/connected", "status_changed/idle"}, "connected  35000 0"},
        {R"({"ret":0,"msgs":[]})", connected, {"status_changed/idle"}, "connected c0 35000 0"},
        {R"({"errcode":-14,"ret":0})", failing, {"session_expired/wait_for_reauth"},
         "degraded c0 35000 0"},
        {R"({"ret":-14,"errcode":5})", connected, {"session_expired/wait_for_reauth"},
         "degraded c0 35000 0"},
        {R"({"ret":1,"get_updates_buf":"c1","longpolling_timeout_ms":25000})", connected,
         {"retry_scheduled/retry"}, "reconnecting c1 25000 1"},
        {R"({"ret":1,"get_updates_buf":"  ","longpolling_timeout_ms":-1})", failing,
         {"retry_scheduled/backoff_retry"}, "reconnecting c0 35000 3"},
        {R"({"ret":"1","errcode":1.5,"longpolling_timeout_ms":2.5})", connected,
         {"status_changed/idle"}, "connected c0 35000 0"},
        {R"({"ret":0,"msgs":[{"from_user_id":"u","message_id":"m"},{"from_user_id":""},{"from_user_id":"v"}]})",
         connected, {"message_received/emit_message", "message_received/emit_message"},
         "connected c0 35000 0"},
        {R"({"msgs":[{"from_user_id":"u","room_id":"r"}]})", connected, {"status_changed/idle"},
         "connected c0 35000 0"},
        {R"({"ret":1})", {RuntimeStatus::reconnecting, "", 1, 4294967295u},
         {"retry_scheduled/backoff_retry"}, "reconnecting  1 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Each reply is stepped from its case's state with the default config; SCOPED_TRACE labels
        // any failure with the reply text.
        auto result = runtime::poll_once(c.state, json::parse(c.reply), WeixinConfig{});
        ASSERT_TRUE(result) << result.error();
        const StepOutcome outcome = outcome_of(*result);
        EXPECT_EQ(outcome.events, c.events);
        EXPECT_EQ(outcome.state, c.after);
    }
    // A non-object reply is refused with an error instead of being counted as a failure.
    auto refused = runtime::poll_once(initial, json("text"), WeixinConfig{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "params.response must be an object");
}

TEST(WeixinPollStep, UpdatesResultCarriesErrorCodeAndMessages) {
    // Reads error_code from the written updates result; errcode takes precedence over ret, and ret
    // 0 with no errcode leaves it null.
    const auto code_of = [](const char* reply) {
        return to_json(*runtime::parse_updates_response(json::parse(reply), WeixinConfig{}))["error_code"];
    };
    EXPECT_EQ(code_of(R"({"errcode":-14,"ret":0})"), -14);
    EXPECT_EQ(code_of(R"({"ret":-14,"errcode":5})"), 5);
    EXPECT_EQ(code_of(R"({"ret":2})"), 2);
    EXPECT_TRUE(code_of(R"({"ret":0})").is_null());
    // Unlike poll_once, which emits only non-empty senders, the parsed result keeps both entries,
    // though one has an empty sender and the other is not an object; the timeout is taken as
    // given.
    auto ok = runtime::parse_updates_response(
        json::parse(R"({"msgs":[{"from_user_id":""},"x"],"longpolling_timeout_ms":25000})"),
        WeixinConfig{});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->messages.size(), 2u);
    EXPECT_EQ(ok->timeout_ms, 25000u);
    // A session-expired reply (ret -14) drops its messages.
    auto expired = runtime::parse_updates_response(
        json::parse(R"({"ret":-14,"msgs":[{"from_user_id":"u"}]})"), WeixinConfig{});
    EXPECT_TRUE(expired->messages.empty());
}

TEST(WeixinPollStep, FailureStepAdvisesBackoffFromTheThirdFailure) {
    // Starting from connected with a nonzero cursor and timeout shows that failures change only
    // the status and the count.
    WeixinRuntimeState state{RuntimeStatus::connected, "c", 9, 0};
    std::vector<std::string> actions;
    for (int i = 0; i < 3; ++i) {
        WeixinPollOnceResult result = transport::apply_transport_error(state, "boom");
        ASSERT_EQ(result.events.size(), 1u);
        actions.push_back(result.events[0].action);
        state = result.state;
    }
    // The advice word precedes the failure text, and the third failure switches to backoff_retry.
    EXPECT_EQ(actions, (std::vector<std::string>{"retry:boom", "retry:boom", "backoff_retry:boom"}));
    EXPECT_EQ(state_text(state), "reconnecting c 9 3");
}

TEST(WeixinSimulation, StepsFromTheInitialState) {
    // Splits a JSON array literal into the per-reply vector the simulation takes.
    const auto replies = [](const char* text) {
        const json array = json::parse(text);
        return std::vector<json>(array.begin(), array.end());
    };
    // No replies: no steps, and a final state equal to the default state.
    auto empty = runtime::simulate_runtime({}, WeixinConfig{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->steps.empty());
    EXPECT_EQ(empty->final_state, WeixinRuntimeState{});

    // Three failures, then a success: the success resets the count to 0, adopts cursor c1 and
    // reports both emitted messages under one step with action emit_message.
    auto run = runtime::simulate_runtime(
        replies(R"([{"ret":1},{"ret":1},{"ret":1},
                    {"get_updates_buf":"c1","msgs":[{"from_user_id":"u"},{"from_user_id":"w"}]}])"),
        WeixinConfig{});
    ASSERT_TRUE(run);
    EXPECT_EQ(to_json(run->steps.back()),
              json::parse(R"({"index":3,"status":"connected","cursor":"c1","timeout_ms":35000,
                              "consecutive_failures":0,"emitted_messages":2,"action":"emit_message"})"));
    EXPECT_EQ(run->steps[2].action, "backoff_retry");
    EXPECT_EQ(run->steps[2].consecutive_failures, 3u);

    // One non-object element fails the whole simulation with the same text as poll_once; no
    // partial steps are returned.
    auto failed = runtime::simulate_runtime(replies(R"([{"ret":0},5])"), WeixinConfig{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "params.response must be an object");
}

TEST(WeixinLoginPoll, ParsesEachStatus) {
    // Taken as base_url when a confirmed reply has no baseurl key; a baseurl that trims to nothing
    // gives "" instead.
    const std::string fallback = "https://fallback.example";
    struct Case {
        const char* reply;
        const char* expected;  // the written result, or the failure text
    };
    // Cases show: confirmed replies trim the bot id and strip spaces and trailing slashes from
    // baseurl; a blank bot_token fails; a redirect keeps only redirect_host, not errmsg; otherwise
    // blank strings and non-strings are skipped when picking the message, errmsg winning over
    // desc; a missing status becomes "".
    const Case cases[] = {
        {R"({"status":"confirmed","ilink_bot_id":" b ","bot_token":"t","baseurl":" https://x.example// ",
             "ilink_user_id":"u"})",
         R"({"status":"confirmed","account_id":"b","token":"t","base_url":"https://x.example",
             "user_id":"u","redirect_host":null,"message":null})"},
        {R"({"status":"confirmed","ilink_bot_id":"b","bot_token":"t","baseurl":"///"})",
         R"({"status":"confirmed","account_id":"b","token":"t","base_url":"","user_id":null,
             "redirect_host":null,"message":null})"},
        {R"({"status":"confirmed","ilink_bot_id":"b","bot_token":"t"})",
         R"({"status":"confirmed","account_id":"b","token":"t","base_url":"https://fallback.example",
             "user_id":null,"redirect_host":null,"message":null})"},
        {R"({"status":"confirmed","ilink_bot_id":"b","bot_token":" "})",
         R"("confirmed poll result missing ilink_bot_id or bot_token")"},
        {R"({"status":"scaned_but_redirect","redirect_host":"h","errmsg":"e"})",
         R"({"status":"scaned_but_redirect","account_id":null,"token":null,"base_url":null,
             "user_id":null,"redirect_host":"h","message":null})"},
        {R"({"status":"expired","errmsg":"first","desc":"last"})",
         R"({"status":"expired","account_id":null,"token":null,"base_url":null,"user_id":null,
             "redirect_host":null,"message":"first"})"},
        {R"({"errmsg":" ","error_msg":"","message":7,"desc":"d"})",
         R"({"status":"","account_id":null,"token":null,"base_url":null,"user_id":null,
             "redirect_host":null,"message":"d"})"},
        {"[]", R"("params.response must be an object")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto result = runtime::parse_poll_result(json::parse(c.reply), fallback);
        // A result and a failure text are both compared as JSON, so one table covers both
        // outcomes.
        const json actual = result ? to_json(*result) : json(result.error());
        EXPECT_EQ(actual, json::parse(c.expected));
    }
}

TEST(WeixinSequence, ParsesStepsAndRecordsEveryPost) {
    // An error must be a string; a numeric one counts as neither key.
    auto bad = transport::parse_transport_sequence({json::parse(R"({"error":5})")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "sequence[0] must include either response or error");
    // The failing element's index is reported, even when earlier elements were good.
    bad = transport::parse_transport_sequence({json::object({{"response", 1}}), json(3)});
    EXPECT_EQ(bad.error(), "sequence[1] must be an object");

    // response wins when both keys are present.
    auto steps = transport::parse_transport_sequence(
        {json::parse(R"({"response":{"ret":0},"error":"ignored"})"),
         json::parse(R"({"error":"down"})")});
    ASSERT_TRUE(steps);
    SequenceTransport sequence(std::move(*steps));
    const WeixinTransportRequest request{"ilink/bot/getupdates", 1, "", json{{"get_updates_buf", ""}}};
    EXPECT_EQ(sequence.post(request), json::parse(R"({"ret":0})"));
    EXPECT_EQ(sequence.post(request), std::unexpected(std::string("down")));
    // Once the script runs out, each post fails with "sequence transport exhausted".
    EXPECT_EQ(sequence.post(request), std::unexpected(std::string("sequence transport exhausted")));
    // Every post is recorded, including the one past the end, and each record is the request as
    // given, without the base_info the body builder adds.
    ASSERT_EQ(sequence.requests().size(), 3u);
    EXPECT_FALSE(sequence.requests()[0].payload.contains("base_info"));
}

TEST(WeixinSequence, RuntimeThroughATransport) {
    auto steps = transport::parse_transport_sequence(
        {json::parse(R"({"response":{"get_updates_buf":"c1","msgs":[]}})"),
         json::parse(R"({"response":[1]})"), json::parse(R"({"error":"down"})")});
    SequenceTransport sequence(std::move(*steps));
    WeixinRuntime runtime({}, WeixinConfig{});
    // Three posts: the first reply yields fetch_updates, connected and idle; the non-object reply
    // and the scripted failure each become a retry carrying its text.
    const std::vector<WeixinRuntimeEvent> events = runtime.run_sequence(sequence, 3);
    std::vector<std::string> actions;
    for (const auto& event : events) actions.push_back(event.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"fetch_updates", "connected", "idle",
                                                 "retry:params.response must be an object",
                                                 "retry:down"}));
    // Even the fetch_updates event carries the cursor and status after its step.
    EXPECT_EQ(events[0].cursor, "c1");
    EXPECT_EQ(events[0].status, RuntimeStatus::connected);
    // The second poll sends the cursor the first reply returned.
    EXPECT_EQ(sequence.requests()[1].payload, json({{"get_updates_buf", "c1"}}));
    // Two failures since the last success; cursor and timeout are kept.
    EXPECT_EQ(state_text(runtime.state()), "reconnecting c1 35000 2");
}

TEST(WeixinRequests, BuildersAndWireBody) {
    WeixinConfig config;
    config.token = "tok";
    const WeixinTransportRequest text =
        send::build_text_message_request(config, "to", "hi", "ctx", "weixin-1");
    EXPECT_EQ(text.endpoint, "ilink/bot/sendmessage");
    EXPECT_EQ(text.timeout_ms, 15000u);
    EXPECT_EQ(text.token, "tok");
    // The written wire body, keys sorted: base_info added, an empty from_user_id, and fixed
    // message_state 2, message_type 2 and item type 1.
    EXPECT_EQ(platform::write_json(transport::build_transport_body(text)),
              R"({"base_info":{"channel_version":"2.2.0"},"msg":{"client_id":"weixin-1",)"
              R"("context_token":"ctx","from_user_id":"","item_list":[{"text_item":{"text":"hi"},)"
              R"("type":1}],"message_state":2,"message_type":2,"to_user_id":"to"}})");
    // A null context leaves context_token out of msg rather than writing null.
    EXPECT_FALSE(send::build_text_message_request(config, "to", "hi", std::nullopt, "i")
                     .payload["msg"]
                     .contains("context_token"));
    // Any JSON value, object or not, becomes the single item_list entry unchanged.
    for (const char* item : {R"("s")", "3", "null", R"({"type":2})", "[1]"}) {
        const json media = json::parse(item);
        EXPECT_EQ(send::build_media_message_request(config, "to", media, std::nullopt, "i")
                      .payload["msg"]["item_list"],
                  json::array({media}));
    }
    // Non-object payloads are sent as they are, even when they contain a base_info.
    const WeixinTransportRequest array_payload{"e", 1, "", json::parse(R"([{"base_info":1}])")};
    EXPECT_EQ(transport::build_transport_body(array_payload), array_payload.payload);
    // An existing base_info object is replaced, not merged.
    const WeixinTransportRequest replaced{"e", 1, "", json::parse(R"({"base_info":{"x":1},"a":1})")};
    EXPECT_EQ(transport::build_transport_body(replaced),
              json::parse(R"({"base_info":{"channel_version":"2.2.0"},"a":1})"));
}

TEST(WeixinRequests, UploadUrlDefaults) {
    const auto payload = [](const char* upload) {
        return send::build_upload_url_request(WeixinConfig{}, json::parse(upload)).payload;
    };
    // An empty upload gets every default: empty strings, zero sizes, media_type 3 and
    // no_need_thumb true.
    EXPECT_EQ(payload("{}"),
              json::parse(R"({"aeskey":"","filekey":"","filesize":0,"media_type":3,"no_need_thumb":true,
                              "rawfilemd5":"","rawsize":0,"to_user_id":""})"));
    // Wrong-typed values fall back to defaults, filekey is trimmed, a negative rawsize becomes 0
    // while a negative media_type is kept, and unknown keys are dropped.
    EXPECT_EQ(payload(R"({"filekey":" k ","media_type":-1,"rawsize":-5,"filesize":7,
                          "no_need_thumb":"false","aeskey":1,"extra":1})"),
              json::parse(R"({"aeskey":"","filekey":"k","filesize":7,"media_type":-1,"no_need_thumb":true,
                              "rawfilemd5":"","rawsize":0,"to_user_id":""})"));
    // 1.0 is not taken as a media_type, so 3 remains.
    EXPECT_EQ(payload(R"({"media_type":1.0,"filesize":2.5,"no_need_thumb":false,
                          "media_type_big":1})")["media_type"], 3);
    // A value past the signed 64-bit range also falls back to 3.
    EXPECT_EQ(payload(R"({"media_type":18446744073709551615})")["media_type"], 3);
    EXPECT_EQ(payload(R"({"no_need_thumb":false})")["no_need_thumb"], false);
}

TEST(WeixinRequests, HeadersInOrderWithAFreshUin) {
    // Checks insertion order, fixed values, a 32-character lowercase-hex X-WECHAT-UIN that differs
    // per call, no Authorization for an empty token, and rejection of a newline in the token.
    auto headers = transport::build_transport_headers("tok");
    ASSERT_TRUE(headers);
    std::vector<std::string> names;
    for (const auto& [name, value] : headers->entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "AuthorizationType", "X-WECHAT-UIN",
                                               "iLink-App-Id", "iLink-App-ClientVersion",
                                               "Authorization"}));
    EXPECT_EQ(headers->get("iLink-App-ClientVersion"), "131584");
    EXPECT_EQ(headers->get("Authorization"), "Bearer tok");
    const std::string uin(*headers->get("X-WECHAT-UIN"));
    EXPECT_EQ(uin.size(), 32u);
    EXPECT_EQ(uin.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(transport::build_transport_headers("")->get("X-WECHAT-UIN"), uin);
    EXPECT_FALSE(transport::build_transport_headers("")->get("Authorization"));
    EXPECT_EQ(transport::build_transport_headers("a\nb").error(),
              "invalid Authorization header: failed to parse header value");
}

}  // namespace
}  // namespace weixin
