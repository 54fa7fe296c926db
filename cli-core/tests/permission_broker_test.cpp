// Consent requests through the broker: the event, answers, timeouts, holds and
// cancellation.
#include "cli-core/permission_broker.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/json_reader.h"

namespace cli_core {
namespace {

using namespace std::chrono_literals;

// Shared fixture: one output channel, a broker writing to it with a 2 s timeout, and one cancel
// token. request_permission blocks until an answer, timeout or cancellation, so requests are
// started on other threads.
class Broker : public ::testing::Test {
protected:
    // Starts a consent request on a thread of its own.
    std::future<PermissionOutcome> ask(PermissionRequest request) {
        // The request is moved into the task, and `this` is captured. A std::async future blocks
        // in its destructor until the task ends, so the fixture outlives every request.
        return std::async(std::launch::async, [this, request = std::move(request)] {
            return broker.request_permission(request, cancel);
        });
    }

    // The next event line, parsed.
    nlohmann::json next_event() {
        // recv blocks for the next line. If there is none, the expectation fails and "null" is
        // parsed instead.
        std::optional<std::string> line = output.recv();
        EXPECT_TRUE(line);
        auto parsed = platform::parse_json(line.value_or("null"));
        EXPECT_TRUE(parsed);
        return parsed.value_or(nullptr);
    }

    // The positional fields match the expected event data: tool, params, reason, session, not
    // dangerous, no countdown, session scope allowed.
    static PermissionRequest read_call(std::optional<std::string> session = "s1") {
        return {"read", {{"path", "/w/a.txt"}}, "needs consent", std::move(session),
                false,  std::nullopt,           true};
    }

    OutputChannel output;
    PermissionBroker broker{output, 2s};
    platform::CancellationToken cancel;
};

TEST_F(Broker, AnsweredRequestCarriesItsEventAndScope) {
    auto outcome = ask(read_call());
    const nlohmann::json event = next_event();
    const std::string id = event["id"];
    // The id is 41 characters: the "perm-" prefix and 36 more.
    EXPECT_TRUE(id.starts_with("perm-"));
    EXPECT_EQ(id.size(), 41u);
    EXPECT_EQ(event["event"], "permission_request");
    // For a non-dangerous call the grant subject is the tool name, and the first ask in session s1
    // counts 1.
    const nlohmann::json expected_data = {
        {"allow_session_scope", true}, {"countdown_seconds", nullptr}, {"dangerous", false},
        {"grant_pattern", nullptr},    {"grant_subject", "read"},      {"params", {{"path", "/w/a.txt"}}},
        {"reason", "needs consent"},   {"request_count_for_session", 1}, {"request_id", id},
        {"session_id", "s1"},          {"tool", "read"}};
    EXPECT_EQ(event["data"], expected_data);

    // resolve takes id, decision and scope, and succeeds only while the request is pending.
    // Afterwards both resolve and set_hold find nothing.
    EXPECT_TRUE(broker.resolve({id, "allow", "session"}));
    const PermissionOutcome result = outcome.get();
    EXPECT_TRUE(result.approved);
    EXPECT_EQ(result.scope, "session");
    EXPECT_FALSE(broker.resolve({id, "allow", std::nullopt})) << "answered once only";
    EXPECT_FALSE(broker.set_hold(id, true));
}

TEST_F(Broker, DangerousAskOffersNoSessionScopeAndCountsPerSession) {
    // A dangerous ask without a reason gets the default text, no session scope and no grant
    // subject, and its countdown is passed through.
    PermissionRequest dangerous{"run_process", {{"command", "rm -rf x"}}, std::nullopt, "s1",
                                true,          10,                        false};
    for (int expected = 1; expected <= 3; ++expected) {
        auto outcome = ask(dangerous);
        const nlohmann::json event = next_event();
        EXPECT_EQ(event["data"]["request_count_for_session"], expected);
        EXPECT_EQ(event["data"]["countdown_seconds"], 10);
        EXPECT_EQ(event["data"]["dangerous"], true);
        EXPECT_EQ(event["data"]["grant_subject"], nullptr);
        EXPECT_EQ(event["data"]["reason"], "Tool execution requires confirmation");
        // Any word but exactly "allow" denies.
        EXPECT_TRUE(broker.resolve({event["id"].get<std::string>(), expected == 1 ? "Allow" : "deny", std::nullopt}));
        EXPECT_FALSE(outcome.get().approved);
    }
    // An ask without a session counts in a series of its own, starting at 1.
    auto other = ask(read_call(std::nullopt));
    EXPECT_EQ(next_event()["data"]["request_count_for_session"], 1) << "its own series";
    // Cancelling the shared token is what ends this otherwise unanswered request.
    cancel.cancel();
    EXPECT_FALSE(other.get().approved);
}

TEST_F(Broker, TimeoutDeniesAndForgetsTheRequest) {
    PermissionBroker quick(output, 50ms);
    // Runs on the test thread and returns after about 50 ms. The event was sent first and is read
    // from the channel afterwards, and a denial carries no scope.
    const PermissionOutcome result = quick.request_permission(read_call(), cancel);
    EXPECT_FALSE(result.approved);
    EXPECT_FALSE(result.scope);
    const std::string id = next_event()["id"];
    EXPECT_FALSE(quick.resolve({id, "allow", std::nullopt}));
}

TEST_F(Broker, HoldPausesTheTimeoutAndAnAnswerEndsTheHold) {
    PermissionBroker held(output, 1s);
    auto outcome = std::async(std::launch::async,
                              [&] { return held.request_permission(read_call(), cancel); });
    const std::string id = next_event()["id"];
    EXPECT_TRUE(held.set_hold(id, true));
    // Waiting 2.5 s past a 1 s timeout shows the hold stops it.
    EXPECT_EQ(outcome.wait_for(2500ms), std::future_status::timeout) << "no timeout while held";
    EXPECT_TRUE(held.resolve({id, "allow", "once"}));
    const PermissionOutcome result = outcome.get();
    EXPECT_TRUE(result.approved);
    EXPECT_EQ(result.scope, "once");
}

TEST_F(Broker, ReleasedHoldKeepsTheTimeRunning) {
    PermissionBroker held(output, 1s);
    auto outcome = std::async(std::launch::async,
                              [&] { return held.request_permission(read_call(), cancel); });
    const std::string id = next_event()["id"];
    EXPECT_TRUE(held.set_hold(id, true));
    // Once released, the 1 s timeout applies again and the request is denied well within 5 s.
    EXPECT_TRUE(held.set_hold(id, false));
    EXPECT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(outcome.get().approved);
    EXPECT_FALSE(held.set_hold(id, true)) << "gone after the timeout";
}

TEST_F(Broker, CancellationAndAClosedChannelDeny) {
    auto outcome = ask(read_call());
    const std::string id = next_event()["id"];
    cancel.cancel();
    EXPECT_FALSE(outcome.get().approved);
    EXPECT_FALSE(broker.set_hold(id, true));

    // With the channel closed, the request is denied even though the fresh token is never
    // cancelled.
    output.close();
    platform::CancellationToken fresh;
    EXPECT_FALSE(broker.request_permission(read_call(), fresh).approved);
}

}  // namespace
}  // namespace cli_core
