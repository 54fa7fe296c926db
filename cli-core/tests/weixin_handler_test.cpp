// The weixin.* methods in process: parameter checks in their order, defaults, dispatch.
#include "cli-core/handler/weixin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace cli_core::handler {
namespace {

using nlohmann::json;

// Every request uses id "1" and a default HandlerContext, and goes straight to the weixin
// dispatcher.
Response call(const std::string& method, std::optional<json> params) {
    return weixin_methods::handle(Request{"1", method, std::move(params)}, HandlerContext{});
}

// "code message" of an error response, or "ok".
std::string outcome(const Response& response) {
    if (!response.error) return "ok";
    return std::to_string(response.error->code) + " " + response.error->message;
}

// Any error response fails the current test, and a response without a result yields null so later
// lookups do not throw.
json result_of(const std::string& method, const json& params) {
    const Response response = call(method, params);
    EXPECT_FALSE(response.error) << outcome(response);
    return response.result.value_or(json());
}

TEST(WeixinMethods, ParamsCheckedInOrder) {
    struct Case {
        const char* method;
        std::optional<json> params;
        const char* expected;
    };
    const json bad_state = "connected";
    // The order of checks differs by method. poll-once checks response before state, but
    // run-transport-sequence rejects a bad state before it looks for sequence. plan-batch checks
    // current, then entry, then policy. Array params behave like an object with no keys. Every
    // element of responses is checked with the params.response message. Absent params and null
    // params both give "missing params".
    const Case cases[] = {
        {"weixin.poll-once", std::nullopt, "-2 missing params"},
        {"weixin.poll-once", json(nullptr), "-2 missing params"},
        {"weixin.build-updates-request", std::nullopt, "-2 missing params"},
        {"weixin.poll-once", json{{"state", bad_state}}, "-2 missing params.response"},
        {"weixin.poll-once", json{{"state", bad_state}, {"response", {}}},
         "-2 invalid params.state: invalid type: string \"connected\", expected struct WeixinRuntimeState"},
        {"weixin.poll-once", json{{"response", "text"}}, "-2 params.response must be an object"},
        {"weixin.poll-once", json::array({1}), "-2 missing params.response"},
        {"weixin.normalize-inbound", json::object(), "-2 missing params.message"},
        {"weixin.simulate-runtime", json{{"responses", json::object()}}, "-2 missing params.responses"},
        {"weixin.simulate-runtime", json{{"responses", {json::object(), 5}}},
         "-2 params.response must be an object"},
        {"weixin.parse-poll-result", json::object(), "-2 missing params.response"},
        {"weixin.parse-updates-response", json{{"response", 1}}, "-2 params.response must be an object"},
        {"weixin.run-transport-sequence", json{{"sequence", json::object()}}, "-2 missing params.sequence"},
        {"weixin.run-transport-sequence", json{{"state", 1}}, "-2 invalid params.state: invalid type: integer `1`, expected struct WeixinRuntimeState"},
        {"weixin.run-transport-sequence", json{{"sequence", {{{"error", 5}}}}},
         "-2 sequence[0] must include either response or error"},
        {"weixin.plan-batch", std::nullopt, "-2 missing params"},
        {"weixin.plan-batch", json{{"current", 1}}, "-2 invalid params.current: invalid type: integer `1`, expected struct WeixinBatchState"},
        {"weixin.plan-batch", json{{"policy", 1}}, "-2 missing params.entry"},
        {"weixin.plan-batch", json{{"entry", {"t", true, "m"}}},
         "-2 invalid params.entry: invalid length 3, expected struct WeixinBatchEntry with 4 elements"},
        {"weixin.plan-batch", json{{"entry", {"t", true, "m", false}}, {"policy", {{"delay_ms", 1}}}},
         "-2 invalid params.policy: missing field `media_only_hold_ms`"},
        {"weixin.send-text-live", json{{"to", "  "}, {"text", ""}}, "-2 missing params.to"},
        {"weixin.send-text-live", json{{"to", 5}, {"text", "t"}}, "-2 missing params.to"},
        {"weixin.send-text-live", json{{"to", "u"}, {"text", " \u3000"}}, "-2 missing params.text"},
        {"weixin.send-media-live", json::object(), "-2 missing params.item"},
        {"weixin.send-media-live", json{{"item", nullptr}, {"to", ""}}, "-2 missing params.to"},
        {"weixin.get-upload-url-live", json{{"upload", "x"}}, "-2 missing params.upload"},
        {"weixin.poll-oncee", std::nullopt, "-1 unknown weixin method: weixin.poll-oncee"},
        {"weixin.poll-onc", json::object(), "-1 unknown weixin method: weixin.poll-onc"},
        {"weixin.", json::object(), "-1 unknown weixin method: weixin."},
    };
    for (const Case& c : cases) {
        // Every expectation in the loop reports which method and params failed.
        SCOPED_TRACE(std::string(c.method) + " " + (c.params ? c.params->dump() : "none"));
        EXPECT_EQ(outcome(call(c.method, c.params)), c.expected);
    }
}

TEST(WeixinMethods, DefaultsForAbsentConfigAndState) {
    const json defaults = result_of("weixin.normalize-config", json::object());
    for (const std::optional<json>& params :
         {std::optional<json>(), std::optional<json>(json{{"config", 5}})}) {
        // Absent params and a non-object config both yield the same defaults as an empty object.
        EXPECT_EQ(call("weixin.normalize-config", params).result, defaults);
    }
    // The token is trimmed. The endpoint, the 35000 ms timeout and the empty cursor come from the
    // defaults.
    EXPECT_EQ(result_of("weixin.build-updates-request", json{{"config", {{"token", " t "}}}}),
              json::parse(R"({"endpoint":"ilink/bot/getupdates","timeout_ms":35000,"token":"t",
                              "payload":{"get_updates_buf":""}})"));
    // A response with ret 1 counts as a failure: status becomes reconnecting and
    // consecutive_failures goes from 0 to 1.
    EXPECT_EQ(result_of("weixin.poll-once", json{{"response", {{"ret", 1}}}})["state"],
              json::parse(R"({"status":"reconnecting","cursor":"","timeout_ms":35000,
                              "consecutive_failures":1})"));
    // The simulation always starts from the initial state.
    const json simulation = result_of(
        "weixin.simulate-runtime",
        json{{"responses", json::array()}, {"state", {"degraded", "c", 1, 9}}});
    // The given state is ignored. With no responses, the final state is still the initial
    // connecting state.
    EXPECT_EQ(simulation["initial"], simulation["final_state"]);
    EXPECT_EQ(simulation["initial"]["status"], "connecting");
}

TEST(WeixinMethods, ParsePollResultBaseUrl) {
    const json confirmed = {{"status", "confirmed"}, {"ilink_bot_id", "b"}, {"bot_token", "t"}};
    // A non-string base_url falls back to the default config's base_url.
    const json by_default =
        result_of("weixin.parse-poll-result", json{{"response", confirmed}, {"base_url", 5}});
    EXPECT_EQ(by_default["base_url"], result_of("weixin.normalize-config", json::object())["base_url"]);
    // A string base_url is returned as given, surrounding spaces included.
    EXPECT_EQ(result_of("weixin.parse-poll-result",
                        json{{"response", confirmed}, {"base_url", " https://x.example/ "}})["base_url"],
              " https://x.example/ ");
}

TEST(WeixinMethods, TransportSequenceRecordsRequestsAndEvents) {
    // A state can be given as a four-element array in the order status, cursor, timeout_ms,
    // consecutive_failures; the checks below read the cursor and timeout from it.
    const json state = {"connected", "c0", 100, 0};
    const json empty = result_of("weixin.run-transport-sequence",
                                 json{{"sequence", json::array()}, {"state", state}});
    EXPECT_EQ(empty["requests"], json::array());
    EXPECT_EQ(empty["events"], json::array());
    // An empty sequence sends no requests, records no events and leaves the state unchanged.
    EXPECT_EQ(empty["initial"], empty["final_state"]);

    const json run = result_of(
        "weixin.run-transport-sequence",
        json{{"state", state},
             {"config", {{"token", "tok"}}},
             {"sequence", {{{"response", {{"get_updates_buf", "c1"}, {"msgs", {{{"from_user_id", "u"}}}}}}},
                           {{"error", "down"}}}}});
    // One request is recorded per sequence step. The second one carries cursor c1 from the first
    // response and the 100 ms timeout from the state, with the token from config.
    ASSERT_EQ(run["requests"].size(), 2u);
    EXPECT_EQ(run["requests"][1], json::parse(R"({"endpoint":"ilink/bot/getupdates","timeout_ms":100,
                                                   "token":"tok","payload":{"get_updates_buf":"c1"}})"));
    std::vector<std::string> actions;
    for (const json& event : run["events"]) actions.push_back(event["action"]);
    // The first step logs a fetch and one emit_message for its single message. The error step logs
    // retry followed by the error text.
    EXPECT_EQ(actions, (std::vector<std::string>{"fetch_updates", "emit_message", "retry:down"}));
    // The error raised the failure count from the state's 0 to 1.
    EXPECT_EQ(run["final_state"]["consecutive_failures"], 1);
    // initial keeps the cursor the run started from, c0, even though the run moved on to c1.
    EXPECT_EQ(run["initial"]["cursor"], "c0");
}

TEST(WeixinMethods, PlanBatchDefaults) {
    // The entry may also be an object with named fields. The text is trimmed, and without a policy
    // the flush is scheduled after the default 600 ms.
    const json plan = result_of("weixin.plan-batch",
                                json{{"entry", {{"text", " hi "}, {"has_media", false},
                                                {"message_id", "m"}, {"is_new_conv", false}}}});
    EXPECT_EQ(plan, json::parse(R"({"action":"schedule_flush","delay_ms":600,"emit_pending_media":false,
                                    "state":{"has_media":false,"is_new_conv":false,"message_ids":["m"],
                                             "text":"hi"}})"));
}

TEST(WeixinMethods, EveryMethodNameAnswers) {
    const std::vector<std::string> names = {
        "normalize-config", "normalize-inbound", "plan-batch", "simulate-runtime", "poll-once",
        "parse-poll-result", "build-updates-request", "parse-updates-response",
        "run-transport-sequence", "poll-live-once", "send-text-live", "send-media-live",
        "get-upload-url-live"};
    // An http base URL off loopback: the live methods fail before any connection.
    const json params = {{"config", {{"baseUrl", "http://192.0.2.1"}}}, {"to", "u"}, {"text", "t"},
                         {"item", 1}, {"upload", json::object()}};
    std::set<std::string> outcomes;
    for (const std::string& name : names) {
        const Response response = call("weixin." + name, params);
        // Only the unknown-method code is checked. Other errors are allowed, because the live
        // methods are expected to fail.
        EXPECT_FALSE(response.error && response.error->code == kUnknownMethod) << name;
        outcomes.insert(outcome(response));
    }
    EXPECT_TRUE(outcomes.contains(
        "-2 iLink POST ilink/bot/sendmessage failed: base_url must use https"));
    // poll-live-once does not return an error for the failed fetch. It records it as a retry event
    // whose action embeds the transport message.
    const json live = result_of("weixin.poll-live-once", params);
    EXPECT_EQ(live["events"][0]["action"],
              "retry:iLink POST ilink/bot/getupdates failed: base_url must use https");
}

}  // namespace
}  // namespace cli_core::handler
