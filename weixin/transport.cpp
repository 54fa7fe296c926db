/*
 * Builds the headers and body an iLink post carries, parses scripted transport replies, and
 * applies a failed post to the long-poll state. Headers are set in a fixed order, and only the
 * generated id, the client version and the token pass through a validity check. The body is the
 * request payload with base_info overwritten. The sequence parser turns each element into a
 * response or failure step and stops at the first bad one. apply_transport_error uses
 * record_failure to get the advice word, then wraps it in one retry_scheduled event built from the
 * updated state.
 */
#include "weixin/transport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "platform/uuid.h"

namespace weixin::transport {
namespace {

using platform::Json;

// 2.2.0 with one byte for each part: 2 * 65536 + 2 * 256 + 0.
constexpr std::string_view kClientVersion = "131584";
// Suffix of every header error; the header's name is put before it.
constexpr std::string_view kHeaderFault = "failed to parse header value";

// Sets the header only when platform::is_valid_header_value accepts the value, so a rejected value
// leaves the map as it was and the error names the header.
std::expected<void, std::string> set_checked(platform::HeaderMap& headers, std::string_view name,
                                             std::string_view value) {
    if (!platform::is_valid_header_value(value))
        return std::unexpected(fmt::format("invalid {} header: {}", name, kHeaderFault));
    headers.set(name, value);
    return {};
}

}  // namespace

std::expected<platform::HeaderMap, std::string> build_transport_headers(const std::string& token) {
    platform::HeaderMap headers;
    headers.set("Content-Type", "application/json");
    headers.set("AuthorizationType", "ilink_bot_token");
    // A new UUID for each call; it passes through the same check as the token.
    if (auto set = set_checked(headers, "X-WECHAT-UIN", platform::new_uuid_v4_simple()); !set)
        return std::unexpected(set.error());
    headers.set("iLink-App-Id", "bot");
    if (auto set = set_checked(headers, "iLink-App-ClientVersion", kClientVersion); !set)
        return std::unexpected(set.error());
    // An empty token leaves out Authorization entirely instead of sending a bare "Bearer ".
    if (!token.empty()) {
        if (auto set = set_checked(headers, "Authorization", "Bearer " + token); !set)
            return std::unexpected(set.error());
    }
    return headers;
}

Json build_transport_body(const WeixinTransportRequest& request) {
    Json body = request.payload;
    // Assignment replaces any base_info the payload already had, with no merging; arrays and
    // scalars pass through untouched.
    if (body.is_object()) body["base_info"] = {{"channel_version", kChannelVersion}};
    return body;
}

std::expected<std::vector<SequenceTransportStep>, std::string> parse_transport_sequence(
    const std::vector<Json>& elements) {
    std::vector<SequenceTransportStep> steps;
    steps.reserve(elements.size());
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const Json& element = elements[index];
        if (!element.is_object())
            return std::unexpected(fmt::format("sequence[{}] must be an object", index));
        // response wins when both keys are present, and its value is kept whatever its JSON type.
        if (auto response = element.find("response"); response != element.end()) {
            steps.push_back({*response});
        } else if (auto error = element.find("error");
                   error != element.end() && error->is_string()) {
            steps.push_back({error->get<std::string>()});
        } else {
            return std::unexpected(
                fmt::format("sequence[{}] must include either response or error", index));
        }
    }
    return steps;
}

std::string_view record_failure(WeixinRuntimeState& state) {
    state.status = RuntimeStatus::reconnecting;
    // Saturates at the uint32 maximum, so a long outage cannot wrap the count back to zero.
    if (state.consecutive_failures < std::numeric_limits<std::uint32_t>::max())
        ++state.consecutive_failures;
    // Counts 1 and 2 advise retry; 3 and above advise backoff_retry.
    return state.consecutive_failures < 3 ? "retry" : "backoff_retry";
}

WeixinPollOnceResult apply_transport_error(WeixinRuntimeState state, std::string_view failure) {
    // state arrives by value, so the caller sees the change only through the returned result.
    const std::string_view word = record_failure(state);
    WeixinRuntimeEvent event = state_event(state, RuntimeEventKind::retry_scheduled,
                                           fmt::format("{}:{}", word, failure));
    return {std::move(state), {std::move(event)}};
}

}  // namespace weixin::transport
