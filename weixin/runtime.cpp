/*
 * Drives the iLink long-poll loop as pure state steps plus a small stateful wrapper.
 * build_updates_request asks for updates from the stored cursor, and parse_updates_response
 * classifies the reply and normalizes its messages. poll_once folds that into a new runtime state
 * and event list, and simulate_runtime replays a list of replies through poll_once. WeixinRuntime
 * keeps state_ between calls and posts through a transport. On success it applies poll_once; on a
 * transport or reply failure it applies the transport error handling; it stores the resulting
 * state either way.
 */
#include "weixin/runtime.h"

#include <nlohmann/json.hpp>
#include <ranges>

#include "platform/json_member.h"
#include "weixin/config.h"
#include "weixin/inbound.h"
#include "weixin/json_member.h"

namespace weixin::runtime {
namespace {

using platform::Json;

// Compared against both ret and errcode.
constexpr std::int64_t kSessionExpired = -14;

// The events of an "ok" reply on the state after it.
std::vector<WeixinRuntimeEvent> delivery_events(const WeixinRuntimeState& state,
                                                bool was_connected,
                                                std::vector<WeixinInboundEnvelope> messages) {
    std::vector<WeixinRuntimeEvent> events;
    // "connected" is emitted only on the transition into the connected state.
    if (!was_connected)
        events.push_back(state_event(state, RuntimeEventKind::status_changed, "connected"));
    for (WeixinInboundEnvelope& message : messages) {
        // Refused messages are dropped without an event.
        if (!message.allow) continue;
        events.push_back(state_event(state, RuntimeEventKind::message_received, "emit_message",
                                   std::move(message)));
    }
    const bool emitted = std::ranges::any_of(events, [](const WeixinRuntimeEvent& event) {
        return event.kind == RuntimeEventKind::message_received;
    });
    // A reply with no admitted message ends with "idle". A first empty reply therefore yields
    // "connected" and then "idle".
    if (!emitted) events.push_back(state_event(state, RuntimeEventKind::status_changed, "idle"));
    return events;
}

}  // namespace

WeixinTransportRequest build_updates_request(const WeixinRuntimeState& state,
                                             const WeixinConfig& config) {
    // The stored cursor goes out as get_updates_buf, and the state's timeout becomes the request
    // timeout.
    return {"ilink/bot/getupdates", state.timeout_ms, config.token,
            Json{{"get_updates_buf", state.cursor}}};
}

std::expected<WeixinUpdatesResult, std::string> parse_updates_response(const Json& reply,
                                                                       const WeixinConfig& config) {
    if (!reply.is_object()) return std::unexpected(std::string(kNotAnObject));
    // A missing or unreadable ret or errcode counts as 0, that is, success.
    const std::int64_t ret = integer_member(reply, "ret").value_or(0);
    const std::int64_t errcode = integer_member(reply, "errcode").value_or(0);
    WeixinUpdatesResult result;
    // A blank cursor gives "", which poll_once ignores, so the old cursor is kept.
    result.next_cursor = config::string_field(reply, "get_updates_buf");
    result.timeout_ms = platform::unsigned_member(reply, "longpolling_timeout_ms");
    // Session expiry takes precedence: ret -14 with errcode 5 is session_expired, not a retryable
    // error.
    if (errcode == kSessionExpired || ret == kSessionExpired) {
        result.status = UpdatesStatus::session_expired;
    } else if (ret != 0 || errcode != 0) {
        result.status = UpdatesStatus::retryable_error;
    } else {
        result.status = UpdatesStatus::ok;
        auto messages = reply.find("msgs");
        if (messages != reply.end() && messages->is_array()) {
            for (const Json& message : *messages)
                result.messages.push_back(inbound::normalize_inbound(message, config));
        }
        // The early return leaves error_code unset for ok replies.
        return result;
    }
    // errcode is preferred: ret 1 with errcode 7 gives 7, and ret 3 with errcode 0 gives 3.
    result.error_code = errcode != 0 ? errcode : ret;
    return result;
}

std::expected<WeixinPollOnceResult, std::string> poll_once(WeixinRuntimeState state,
                                                          const Json& reply,
                                                          const WeixinConfig& config) {
    auto updates = parse_updates_response(reply, config);
    if (!updates) return std::unexpected(std::move(updates.error()));
    if (!updates->next_cursor.empty()) state.cursor = std::move(updates->next_cursor);
    // A timeout supplied by the server replaces the state's timeout for the next request.
    if (updates->timeout_ms) state.timeout_ms = *updates->timeout_ms;
    std::vector<WeixinRuntimeEvent> events;
    switch (updates->status) {
        case UpdatesStatus::ok: {
            const bool was_connected = state.status == RuntimeStatus::connected;
            state.status = RuntimeStatus::connected;
            // The failure count resets on ok replies and on session expiry.
            state.consecutive_failures = 0;
            events = delivery_events(state, was_connected, std::move(updates->messages));
            break;
        }
        case UpdatesStatus::session_expired:
            state.status = RuntimeStatus::degraded;
            state.consecutive_failures = 0;
            events.push_back(state_event(state, RuntimeEventKind::session_expired, "wait_for_reauth"));
            break;
        case UpdatesStatus::retryable_error: {
            // The text returned by record_failure becomes the retry event's action.
            const std::string_view advice = transport::record_failure(state);
            events.push_back(
                state_event(state, RuntimeEventKind::retry_scheduled, std::string(advice)));
            break;
        }
    }
    return WeixinPollOnceResult{std::move(state), std::move(events)};
}

std::expected<WeixinRuntimeSimulation, std::string> simulate_runtime(
    const std::vector<Json>& replies, const WeixinConfig& config) {
    WeixinRuntimeSimulation simulation;
    // Replay starts from simulation.initial. The first reply that fails to parse aborts the run
    // with its error, and the steps gathered so far are dropped.
    WeixinRuntimeState current = simulation.initial;
    for (std::size_t index = 0; index < replies.size(); ++index) {
        auto step = poll_once(current, replies[index], config);
        if (!step) return std::unexpected(std::move(step.error()));
        current = std::move(step->state);
        const auto emitted = std::ranges::count_if(step->events, [](const auto& event) {
            return event.kind == RuntimeEventKind::message_received;
        });
        simulation.steps.push_back(
            {.index = index,
             .status = current.status,
             .cursor = current.cursor,
             .timeout_ms = current.timeout_ms,
             .consecutive_failures = current.consecutive_failures,
             .emitted_messages = static_cast<std::uint64_t>(emitted),
             .action = step->events.empty() ? std::string() : step->events.back().action});
    }
    simulation.final_state = std::move(current);
    return simulation;
}

std::expected<WeixinPollResult, std::string> parse_poll_result(const Json& reply,
                                                               const std::string& default_base_url) {
    if (!reply.is_object()) return std::unexpected(std::string(kNotAnObject));
    WeixinPollResult result;
    result.status = config::string_field(reply, "status");
    if (result.status == "confirmed") {
        result.account_id = config::optional_string_field(reply, "ilink_bot_id");
        result.token = config::optional_string_field(reply, "bot_token");
        // A confirmed result is refused unless both the bot id and the token are non-blank.
        if (!result.account_id || !result.token)
            return std::unexpected(
                std::string("confirmed poll result missing ilink_bot_id or bot_token"));
        // The reply's "baseurl" loses its trailing slashes; default_base_url is used when it is
        // missing or blank.
        result.base_url = config::trimmed_url_field(reply, "baseurl", default_base_url);
        result.user_id = config::optional_string_field(reply, "ilink_user_id");
    } else if (result.status == "scaned_but_redirect") {
        result.redirect_host = config::optional_string_field(reply, "redirect_host");
    } else {
        // The first non-blank key in this order supplies the message.
        for (std::string_view key : {"errmsg", "error_msg", "message", "desc"}) {
            result.message = config::optional_string_field(reply, key);
            if (result.message) break;
        }
    }
    return result;
}

}  // namespace weixin::runtime

namespace weixin {

WeixinTransportRequest WeixinRuntime::build_request() const {
    return runtime::build_updates_request(state_, config_);
}

WeixinPollOnceResult WeixinRuntime::poll_once_with_transport_for_request(
    WeixinTransport& transport, const WeixinTransportRequest& request) {
    auto reply = transport.post(request);
    // A transport failure and an unparseable reply both go through apply_transport_error.
    std::expected<WeixinPollOnceResult, std::string> step =
        reply ? runtime::poll_once(state_, *reply, config_) : std::unexpected(reply.error());
    WeixinPollOnceResult result;
    if (!step) {
        result = transport::apply_transport_error(state_, step.error());
    } else {
        result = std::move(*step);
        // The transport_requested event is prepended only to successful steps.
        result.events.insert(result.events.begin(),
                             state_event(result.state, RuntimeEventKind::transport_requested, "fetch_updates"));
    }
    // state_ is updated on both paths, so the next request sees the new cursor and timeout.
    state_ = result.state;
    return result;
}

std::vector<WeixinRuntimeEvent> WeixinRuntime::run_sequence(WeixinTransport& transport,
                                                            std::size_t polls) {
    std::vector<WeixinRuntimeEvent> events;
    for (std::size_t poll = 0; poll < polls; ++poll) {
        // Each poll builds its request from the state left by the previous one.
        WeixinPollOnceResult result = poll_once_with_transport_for_request(transport, build_request());
        std::ranges::move(result.events, std::back_inserter(events));
    }
    return events;
}

}  // namespace weixin
