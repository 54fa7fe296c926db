// The long-poll state machine behind the host's getupdates loop, and the parsers and
// builders that go with it. Retry, back-off and re-login are advice carried in events;
// nothing here waits or keeps state between calls.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/json.h"
#include "weixin/transport.h"
#include "weixin/types.h"

namespace weixin::runtime {

// The failure text of a reply that is not a JSON object.
inline constexpr std::string_view kNotAnObject = "params.response must be an object";

// The getupdates call for `state`: {"get_updates_buf": cursor} within state.timeout_ms.
WeixinTransportRequest build_updates_request(const WeixinRuntimeState& state,
                                             const WeixinConfig& config);

// One getupdates reply: its status, cursor, proposed time-out and normalised messages.
[[nodiscard]] std::expected<WeixinUpdatesResult, std::string> parse_updates_response(
    const platform::Json& reply, const WeixinConfig& config);

// One poll step: the state after `reply` and the events that advise the host.
[[nodiscard]] std::expected<WeixinPollOnceResult, std::string> poll_once(
    WeixinRuntimeState state, const platform::Json& reply, const WeixinConfig& config);

// Poll steps over `replies` from the initial state; the first failing reply fails all.
[[nodiscard]] std::expected<WeixinRuntimeSimulation, std::string> simulate_runtime(
    const std::vector<platform::Json>& replies, const WeixinConfig& config);

// A login-poll reply; a confirmed login falls back to `default_base_url`.
[[nodiscard]] std::expected<WeixinPollResult, std::string> parse_poll_result(
    const platform::Json& reply, const std::string& default_base_url);

}  // namespace weixin::runtime

namespace weixin {

// The long-poll state and configuration of one request, stepped through a transport.
// Lives for one request; one caller at a time.
class WeixinRuntime {
public:
    WeixinRuntime(WeixinRuntimeState state, WeixinConfig config)
        : state_(std::move(state)), config_(std::move(config)) {}

    const WeixinRuntimeState& state() const { return state_; }

    // The getupdates call for the current state.
    WeixinTransportRequest build_request() const;

    // Posts `request` and steps the state with the reply. Never fails: a failed post, or
    // a reply that is not an object, becomes the failure step; a good reply's events
    // are preceded by "transport_requested". The state becomes the result's state.
    WeixinPollOnceResult poll_once_with_transport_for_request(WeixinTransport& transport,
                                                              const WeixinTransportRequest& request);

    // One poll per scripted step, collecting every step's events in order.
    std::vector<WeixinRuntimeEvent> run_sequence(WeixinTransport& transport, std::size_t polls);

private:
    WeixinRuntimeState state_;
    WeixinConfig config_;
};

}  // namespace weixin
