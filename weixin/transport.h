// Posting prepared iLink calls: the transport interface, the iLink headers and body,
// the scripted sequence's parser, and what a failed post does to the long-poll state.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http_headers.h"
#include "platform/json.h"
#include "weixin/types.h"

namespace weixin {

// Posts one prepared iLink call and yields the parsed reply or a failure text. A post
// may change the transport, so one caller uses it at a time.
class WeixinTransport {
public:
    virtual ~WeixinTransport() = default;
    [[nodiscard]] virtual std::expected<platform::Json, std::string> post(
        const WeixinTransportRequest& request) = 0;
};

// One scripted reply: a response value, or a failure text.
struct SequenceTransportStep {
    std::variant<platform::Json, std::string> reply;
};

}  // namespace weixin

namespace weixin::transport {

// The iLink version sent in every body and, one byte per part, in the headers.
inline constexpr std::string_view kChannelVersion = "2.2.0";

// Content-Type, AuthorizationType, X-WECHAT-UIN (a new random id on every call),
// iLink-App-Id, iLink-App-ClientVersion, and Authorization when `token` is not empty.
// Fails with "invalid Authorization header: ..." when the token holds control characters.
[[nodiscard]] std::expected<platform::HeaderMap, std::string> build_transport_headers(
    const std::string& token);

// The payload, with "base_info" set to {"channel_version": "2.2.0"} when it is an object.
platform::Json build_transport_body(const WeixinTransportRequest& request);

// Scripted replies from the "sequence" array; the first bad element's failure text.
[[nodiscard]] std::expected<std::vector<SequenceTransportStep>, std::string>
parse_transport_sequence(const std::vector<platform::Json>& elements);

// Marks `state` "reconnecting" with one more failure (saturating) and returns the advice:
// "retry" while fewer than three failures in a row, else "backoff_retry".
std::string_view record_failure(WeixinRuntimeState& state);

// The state after a failed post ("reconnecting", one more failure) and its one
// "retry_scheduled" event, whose action is the advice word, ":" and `failure`.
WeixinPollOnceResult apply_transport_error(WeixinRuntimeState state, std::string_view failure);

}  // namespace weixin::transport
