// LlmError: the failure of one model request, with its fixed display texts, and the
// mapping of an unsuccessful HTTP response onto it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/body_text.h"

namespace platform {
class HeaderMap;
class HttpResponse;
}  // namespace platform

namespace ai {

class LlmError {
public:
    enum class Kind {
        RequestFailed,
        ParseError,
        StreamError,
        Unauthorized,
        RateLimited,
        ContextOverflow
    };

    LlmError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static LlmError request_failed(std::string message) {
        return {Kind::RequestFailed, std::move(message)};
    }
    static LlmError parse_error(std::string message) {
        return {Kind::ParseError, std::move(message)};
    }
    static LlmError stream_error(std::string message) {
        return {Kind::StreamError, std::move(message)};
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    // The display form, e.g. "Rate limited: HTTP 429: slow down".
    std::string display() const;
    // The debug form, e.g. RateLimited("HTTP 429: slow down").
    std::string debug() const;

    bool operator==(const LlmError&) const = default;

private:
    Kind kind_;
    std::string message_;
};

// The delay a server asked for, in milliseconds, from "retry-after-ms" or "retry-after"
// (seconds or an HTTP date, measured against `now`). Never fails.
std::optional<std::uint64_t> extract_retry_after_ms(
    const platform::HeaderMap& headers,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The error for a response whose status is outside 200 to 299: reads and decodes the
// whole body (by the charset of Content-Type, or a byte-order mark; UTF-8 otherwise,
// undecodable bytes replaced). Reading the body fails when the request's token fires or
// `body_timeout` passes, so a server that stalls cannot hang the caller, and when it
// grows past 4 MiB; a body that cannot be read counts as empty.
LlmError map_http_error(platform::HttpResponse& response,
                        std::chrono::milliseconds body_timeout = std::chrono::seconds(30));

// Decodes a body to UTF-8 as map_http_error does.
using platform::decode_body_text;

}  // namespace ai
