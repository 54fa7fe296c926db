// The HTTP client over libcurl, used by every HTTP caller of the system.
//
// libcurl is not linked into the executable: the first request opens libcurl.so.4
// (once per process, thread-safe) and calls it through a table of function pointers.
//
// A request is sent with HttpClient::send, which returns when the final response head
// (status and headers, 1xx blocks skipped) has arrived; the body is then pulled piece
// by piece with HttpResponse::read_chunk. Every wait wakes within milliseconds when the
// request's cancellation token fires (curl multi woken by curl_multi_wakeup).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cancellation_token.h"
#include "platform/http_headers.h"
#include "platform/ip_address.h"

namespace platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http or https; other schemes make send fail
    // Sent in order; a field with an empty value is sent with no value. Names and values
    // that are not valid HTTP (see is_valid_header_name/value) make send fail.
    HeaderMap headers{};
    std::string body{};
    // Limits the whole transfer, body included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout{};
    std::optional<std::chrono::milliseconds> connect_timeout{};
    // Follow redirects (at most `max_redirects`), or hand a 3xx response back.
    bool follow_redirects = false;
    long max_redirects = 10;
    // Connect to `addresses` for `host` and `port` instead of looking the name up; ignored
    // when a proxy carries the request (the proxy resolves the name itself).
    struct Pin {
        std::string host;
        std::uint16_t port = 0;
        std::vector<IpAddress> addresses;
    };
    std::optional<Pin> pin{};
    // Most body bytes taken: a body that would grow past it ends reading with
    // HttpError::Kind::TooLarge. None: no limit.
    std::optional<std::uint64_t> max_body_bytes{};
};

struct HttpClientOptions {
    // A PEM file of certificates to trust instead of the system store.
    std::optional<std::filesystem::path> ca_file{};
    // For tests only: a connection to the first address of a pair goes to the second
    // (same family, same port) instead, so that a fake public address reaches a
    // loopback server.
    std::vector<std::pair<IpAddress, IpAddress>> test_connect_map{};
};

struct HttpError {
    enum class Kind { Failed, TimedOut, Cancelled, TooLarge };
    Kind kind = Kind::Failed;
    // A text naming the failure; transient network failures carry one of the phrases
    // "connection reset", "connection error", "timed out", "unexpected eof",
    // "connection closed before message completed".
    std::string message;
    // TooLarge: the body bytes received together with the piece that was refused.
    std::uint64_t body_bytes = 0;
    // The failure arose while connecting: looking the host up (the message then holds
    // "dns error"), opening the connection or the TLS handshake.
    bool while_connecting = false;
};

class Transfer;
class ConnectionShare;

// The response of one request. Owns the transfer; destroying it abandons the
// connection. One owner; not thread-safe.
class HttpResponse {
public:
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // The headers of the final response block.
    const HeaderMap& headers() const;
    // The URL of the last request made (after followed redirects).
    std::string effective_url() const;

    // The next piece of the body as it arrived; nullopt at the end of the body. Fails
    // when the connection breaks, the request's timeout or `deadline` passes, or the
    // request's token fires.
    [[nodiscard]] std::expected<std::optional<std::string>, HttpError> read_chunk(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // Caps the body from here on as HttpRequest::max_body_bytes does, counting what has
    // arrived already: for a response whose body is read only in some cases.
    void limit_body(std::uint64_t max_bytes);

    // The rest of the body; on failure the error and what had arrived.
    struct PartialBody {
        HttpError error;
        std::string received;
    };
    [[nodiscard]] std::expected<std::string, PartialBody> read_body(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

private:
    std::unique_ptr<Transfer> transfer_;
};

// A client with its own settings, its own caches of TLS sessions and host-name lookups,
// which its requests share, and its own idle connections, which a later request
// reuses (never two requests at once). Thread-safe: requests may be sent from
// several threads at once; each transfer runs on the thread that reads it.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();

    // Sends `request` and waits for the final response head. `cancel`, when given, is
    // watched until the response is destroyed.
    [[nodiscard]] std::expected<HttpResponse, HttpError> send(
        const HttpRequest& request, std::optional<CancellationToken> cancel = std::nullopt) const;

private:
    HttpClientOptions options_;
    // Made on the first request; kept alive by every transfer that uses it.
    mutable std::once_flag share_once_;
    mutable std::shared_ptr<ConnectionShare> share_;
};

}  // namespace platform
