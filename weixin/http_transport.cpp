/*
 * Sends one iLink call as an HTTP POST and returns the parsed JSON reply or a failure text. post
 * joins the base URL and endpoint, checks the scheme, and adds the headers and JSON body built by
 * the transport helpers. It then sends through the client it owns. The helpers in the anonymous
 * namespace gate the scheme, bound the timeout and name the status for error texts.
 */
#include "weixin/http_transport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/body_text.h"
#include "platform/ip_address.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace weixin {
namespace {

// The number of body characters quoted in the text of a non-2xx failure.
constexpr std::size_t kQuotedBodyChars = 200;
// Far above any reply the service sends; a larger one fails its read.
constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{4} << 20;

struct ReasonPhrase {
    int status;
    std::string_view phrase;
};

// Searched linearly by status_text; the array size must equal the number of initializers.
constexpr std::array<ReasonPhrase, 61> kReasonPhrases = {{
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
}};

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    const auto address = platform::IpAddress::parse(host);
    return address && address->family == platform::IpAddress::Family::v4 &&
           address->bytes[0] == 127;
}

// Plain http only to this machine: a token sent in the clear stays on loopback.
std::expected<void, std::string> check_scheme(const std::string& url) {
    const auto parsed = platform::Url::parse(url);
    // A URL that does not parse fails with the parser's own message.
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->scheme() == "https") return {};
    if (parsed->scheme() == "http" && is_loopback_host(parsed->host())) return {};
    return std::unexpected(std::string("base_url must use https"));
}

std::chrono::milliseconds exchange_timeout(std::uint64_t timeout_ms) {
    // Zero would mean no limit to the client; the largest value must not overflow.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // For example, 0 becomes 1 ms, and anything above the int64 maximum becomes that maximum, so
    // the cast cannot go negative.
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::clamp<std::uint64_t>(timeout_ms, 1, kMost)));
}

// "404 Not Found"; the bare code when it has no standard phrase.
std::string status_text(int status) {
    const auto* found = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
    if (found == kReasonPhrases.end()) return std::to_string(status);
    return fmt::format("{} {}", status, found->phrase);
}

}  // namespace

HttpWeixinTransport::HttpWeixinTransport(std::string base_url, platform::HttpClientOptions options)
    : base_url_(std::move(base_url)), client_(std::move(options)) {}

std::expected<platform::Json, std::string> HttpWeixinTransport::post(
    const WeixinTransportRequest& request) {
    const std::string& endpoint = request.endpoint;
    // Every failure below shares the prefix "iLink POST {endpoint} {what}: ", except a header
    // failure, which is returned as the header builder gave it.
    const auto failed = [&](std::string_view what, std::string_view detail) {
        return std::unexpected(fmt::format("iLink POST {} {}: {}", endpoint, what, detail));
    };
    platform::HttpRequest http;
    http.method = "POST";
    http.url = platform::join_url(base_url_, "/" + endpoint);
    if (auto scheme = check_scheme(http.url); !scheme) return failed("failed", scheme.error());
    auto headers = transport::build_transport_headers(request.token);
    if (!headers) return std::unexpected(headers.error());
    http.headers = std::move(*headers);
    http.body = platform::write_json(transport::build_transport_body(request));
    http.timeout = exchange_timeout(request.timeout_ms);
    http.follow_redirects = false;
    http.max_body_bytes = kMaxReplyBytes;

    auto response = client_.send(http);
    if (!response) return failed("failed", response.error().message);
    // The body is read before the status is checked, so a non-2xx reply can quote it.
    auto body = response->read_body();
    if (!body) return failed("read body failed", body.error().error.message);
    const std::string text =
        platform::decode_body_text(*body, response->headers().get("Content-Type"));
    const int status = response->status();
    // Only 200 to 299 count as success. Because redirects are not followed, a 3xx status fails
    // here with its phrase.
    if (status < 200 || status > 299) {
        return failed("HTTP " + status_text(status),
                      platform::cut_to_chars(text, kQuotedBodyChars));
    }
    // JSON is parsed only for a 2xx reply, so an error page never reaches the parser.
    auto parsed = platform::parse_json(text);
    if (!parsed) return failed("invalid json", parsed.error().message);
    return std::move(*parsed);
}

}  // namespace weixin
