/*
 * Implements HTTP requests over libcurl's multi interface, with one multi handle per transfer
 * driven on the thread that reads it. HttpClient::send makes the client's ConnectionShare once and
 * creates a Transfer. Transfer::start configures the easy handle and drives curl until the header
 * callback has seen the final response head. HttpResponse forwards to the Transfer, whose
 * read_chunk drives curl again until the body callback has buffered bytes or the transfer ends.
 * The callbacks and the driving loop share the Transfer's fields on the reading thread; only
 * cancellation wakeups arrive from other threads.
 */
#include "platform/http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <mutex>
#include <vector>

#include "platform/http_curl.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Failures carry a phrase that the callers' classifications recognise: retry of
// transient failures, and the lookup failures of package-index probes.
std::string_view failure_phrase(CURLcode code) {
    // Codes that map to the same phrase are grouped, so a caller matching on text treats them
    // alike.
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return "connection error";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return "connection reset";
        case CURLE_GOT_NOTHING:
            return "connection closed before message completed";
        case CURLE_PARTIAL_FILE:
            return "unexpected eof";
        // HTTP/2 framing and stream failures count as connection errors, the same as a refused
        // connect.
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return "connection error";
        case CURLE_OPERATION_TIMEDOUT:
            return "timed out";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "dns error";  // curl's own text names no lookup
        // Codes with no phrase keep curl's text alone in the message.
        default:
            return {};
    }
}

// Whether `code` ends a transfer before a connection to the server stood.
bool fails_while_connecting(CURLcode code) {
    // TLS setup, certificate and pinning failures count as connecting too, since they end the
    // transfer during the handshake.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

HttpError curl_failure(const CurlApi& api, CURLcode code, const char* detail) {
    // curl's error buffer, when filled, is more specific than the generic text for the code. A
    // resolve failure gives "dns error: " followed by that text.
    std::string text = detail && *detail ? detail : api.easy_strerror(code);
    std::string_view phrase = failure_phrase(code);
    HttpError error;
    // Only curl's own timeout becomes TimedOut here; a read deadline that passes is reported
    // through deadline_passed instead.
    error.kind =
        code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::TimedOut : HttpError::Kind::Failed;
    error.message = phrase.empty() ? text : std::string(phrase) + ": " + text;
    error.while_connecting = fails_while_connecting(code);
    return error;
}

HttpError cancelled() { return {HttpError::Kind::Cancelled, "request cancelled"}; }
HttpError deadline_passed() {
    return {HttpError::Kind::TimedOut, "timed out reading the response"};
}

// "host:port:address[,address...]" for CURLOPT_RESOLVE, IPv6 addresses in brackets.
std::string resolve_entry(const HttpRequest::Pin& pin) {
    // For host h, port 443, one IPv4 address A and one IPv6 address B this yields "h:443:A,[B]";
    // the brackets keep the colons of B apart from the separators.
    std::string entry = fmt::format("{}:{}:", pin.host, pin.port);
    for (std::size_t i = 0; i < pin.addresses.size(); ++i) {
        const IpAddress& address = pin.addresses[i];
        if (i > 0) entry += ',';
        entry += address.family == IpAddress::Family::v6 ? "[" + address.to_string() + "]"
                                                         : address.to_string();
    }
    return entry;
}

// The address bytes of an IPv4 or IPv6 socket address, or none.
std::optional<IpAddress> socket_address(const curl_sockaddr& address) {
    IpAddress ip;
    if (address.family == AF_INET) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in&>(address.addr).sin_addr, 4);
        return ip;
    }
    if (address.family == AF_INET6) {
        ip.family = IpAddress::Family::v6;
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address.addr).sin6_addr,
                    16);
        return ip;
    }
    return std::nullopt;
}

// Writes only the address bytes and keeps the port and family. The caller checks first that the
// families match, so 4 or 16 bytes fit the structure.
void set_socket_address(curl_sockaddr& address, const IpAddress& ip) {
    if (address.family == AF_INET) {
        std::memcpy(&reinterpret_cast<sockaddr_in&>(address.addr).sin_addr, ip.bytes.data(), 4);
    } else {
        std::memcpy(&reinterpret_cast<sockaddr_in6&>(address.addr).sin6_addr, ip.bytes.data(), 16);
    }
}

// Strips trailing CR, LF, spaces and tabs and leading spaces and tabs. It serves whole header
// lines and the name and value on each side of the colon.
std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                             line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

// What the transfers of one client share. Host-name answers and TLS sessions go
// through a curl share handle under its lock callbacks. Connections do not: curl does
// not support one connection cache used from several threads at once, so each
// transfer borrows a multi handle, whose own cache keeps its connections, and gives it
// back when it ends; a later transfer on any thread reuses them. A transfer keeps the
// share alive, so it is cleaned up only after the last easy handle.
class ConnectionShare {
public:
    // Without a share handle the client still works: transfers skip CURLOPT_SHARE and share no
    // host-name or TLS session cache.
    explicit ConnectionShare(const CurlApi& api) : api_(api), share_(api.share_init()) {
        if (!share_) return;
        // The callbacks receive `this` as userdata, so the object must stay at one address; it is
        // non-copyable and lives in a shared_ptr.
        api_.share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock);
        api_.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock);
        api_.share_setopt(share_, CURLSHOPT_USERDATA, this);
        api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api_.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~ConnectionShare() {
        // Idle multi handles are closed before the share. Every transfer holds the share alive, so
        // none is still attached at this point.
        for (CURLM* multi : idle_) api_.multi_cleanup(multi);
        if (share_) api_.share_cleanup(share_);
    }
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;

    CURLSH* handle() const { return share_; }

    // A multi handle for one transfer alone: an idle one with its connections, or a
    // new one (null when curl cannot make one).
    CURLM* borrow_multi() {
        {
            std::lock_guard lock(idle_mutex_);
            if (!idle_.empty()) {
                CURLM* multi = idle_.back();
                idle_.pop_back();
                return multi;
            }
        }
        // Made outside the lock. A null result is reported by start as a failure to create a
        // handle.
        return api_.multi_init();
    }

    // Takes back a multi handle that no transfer uses any more.
    void give_back(CURLM* multi) {
        {
            std::lock_guard lock(idle_mutex_);
            // At most 16 idle multi handles are kept; any further one is closed together with its
            // connections.
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(multi);
                return;
            }
        }
        api_.multi_cleanup(multi);
    }

private:
    static constexpr std::size_t kMaxIdle = 16;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        // One mutex per kind of shared data; shared and exclusive access take the same mutex, and
        // the modulo keeps the index within the array.
        static_cast<ConnectionShare*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionShare*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].unlock();
    }

    const CurlApi& api_;
    CURLSH* share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    std::mutex idle_mutex_;
    std::vector<CURLM*> idle_;  // guarded by idle_mutex_
};

// One request in flight: a curl easy handle on its own multi handle, driven on the
// thread that reads it. The cancellation registration only calls curl_multi_wakeup,
// which is safe from any thread.
class Transfer {
public:
    Transfer(const CurlApi& api, std::shared_ptr<ConnectionShare> share,
             std::optional<CancellationToken> cancel)
        : api_(api), share_(std::move(share)), cancel_(std::move(cancel)) {}

    // The cancel registration is dropped first, before the multi handle goes back to the pool
    // where another transfer may take it. The easy handle is detached before cleanup so the pooled
    // multi handle no longer holds it. The lists are freed last.
    ~Transfer() {
        wake_.reset();
        if (multi_ && easy_) api_.multi_remove_handle(multi_, easy_);
        if (easy_) api_.easy_cleanup(easy_);
        if (multi_) share_->give_back(multi_);
        if (header_list_) api_.slist_free_all(header_list_);
        if (resolve_list_) api_.slist_free_all(resolve_list_);
    }

    std::optional<HttpError> start(const HttpRequest& request, const HttpClientOptions& options) {
        // Kept for header_line, which decides from it whether a 3xx block is the final head.
        follow_redirects_ = request.follow_redirects;
        multi_ = share_->borrow_multi();
        easy_ = api_.easy_init();
        // A half-made pair is released by the destructor, which checks each handle separately.
        if (!multi_ || !easy_)
            return HttpError{HttpError::Kind::Failed, "cannot create a curl handle"};
        for (const auto& [name, value] : request.headers.entries()) {
            if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
                return HttpError{HttpError::Kind::Failed, "invalid header field: " + name};
            }
            // "Name:" would remove the header in curl; an empty value is "Name;".
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            append_header(line);
        }
        // Unless the caller sets Expect, an empty "Expect:" line removes curl's own Expect header,
        // so a body is not held back waiting for 100 Continue.
        if (!request.headers.get("Expect")) append_header("Expect:");
        set(CURLOPT_URL, request.url.c_str());
        // An HTTP client: other schemes (file:, dict:, ...) are refused, redirects included.
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        if (share_->handle()) set(CURLOPT_SHARE, share_->handle());
        set(CURLOPT_NOSIGNAL, 1L);
        // A proxy's CONNECT answer is not the response head.
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_ERRORBUFFER, error_buffer_.data());
        set(CURLOPT_HTTPHEADER, header_list_);
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // HEAD needs NOBODY as well as the custom method, or curl would wait for a body that never
        // comes.
        if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
        // The body is copied into body_, which lives as long as the transfer, since POSTFIELDS is
        // given only its pointer. POST, PUT and PATCH always get a body with an explicit size,
        // even an empty one.
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
            request.method == "PATCH") {
            body_ = request.body;
            set(CURLOPT_POSTFIELDS, body_.data());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        }
        if (request.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
        if (request.connect_timeout)
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
        // An empty address list counts as no pin. The single resolve entry makes curl connect to
        // the given addresses for that host and port.
        if (request.pin && !request.pin->addresses.empty()) {
            resolve_list_ = api_.slist_append(nullptr, resolve_entry(*request.pin).c_str());
            set(CURLOPT_RESOLVE, resolve_list_);
        }
        // Stored here because limit_body may change it after the head has arrived.
        max_body_bytes_ = request.max_body_bytes;
        // Only when a test map is given is the socket callback installed; otherwise curl opens its
        // sockets itself.
        if (!options.test_connect_map.empty()) {
            connect_map_ = options.test_connect_map;
            set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
            set(CURLOPT_OPENSOCKETDATA, this);
        }
        set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        set(CURLOPT_MAXREDIRS, request.max_redirects);
        if (options.ca_file) {
            // Held in a member so the C string stays valid for the transfer. CAPATH is cleared so
            // the certificate directory is not used alongside the file.
            ca_file_ = options.ca_file->string();
            set(CURLOPT_CAINFO, ca_file_.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        if (api_.multi_add_handle(multi_, easy_) != CURLM_OK) {
            return HttpError{HttpError::Kind::Failed, "cannot start the transfer"};
        }
        // The lambda captures the api and multi handle by value, not `this`. It only wakes
        // multi_poll, and drive then sees the token as cancelled.
        if (cancel_) {
            CURLM* multi = multi_;
            const CurlApi* api = &api_;
            wake_ = cancel_->on_cancel([api, multi] { api->multi_wakeup(multi); });
        }
        // Waits for the head. head_complete_ is set by the header callback on the blank line of a
        // final block, by the body callback, or by drive when the transfer ends.
        return drive([this] { return head_complete_; }, std::nullopt);
    }

    // The next body piece; nullopt at the end.
    std::expected<std::optional<std::string>, HttpError> read_chunk(
        std::optional<Clock::time_point> deadline) {
        // Drives curl only when nothing is buffered and more can come. After a refusal nothing
        // more is read, and the TooLarge failure follows below.
        if (pending_.empty() && !done_ && !refused_body_bytes_) {
            if (auto error = drive([this] { return !pending_.empty(); }, deadline))
                return std::unexpected(*error);
        }
        // Buffered bytes are handed out before any end or failure is reported, so data that
        // arrived before a broken connection is still returned.
        if (!pending_.empty()) {
            std::string chunk;
            chunk.swap(pending_);
            return chunk;
        }
        if (result_ != CURLE_OK || refused_body_bytes_) return std::unexpected(failure());
        return std::optional<std::string>{};
    }

    void limit_body(std::uint64_t max_bytes) {
        max_body_bytes_ = max_bytes;
        // For example, with 500 bytes already arrived and a cap of 400, refused_body_bytes_
        // becomes 500 and the next read fails with TooLarge. A cap of 600 only checks later pieces
        // in on_body.
        if (body_bytes_ <= max_bytes) return;
        // Already past it: what is held is dropped, and reading fails from here on.
        refused_body_bytes_ = body_bytes_;
        pending_.clear();
    }

    int status() const { return status_; }
    const HeaderMap& headers() const { return headers_; }
    // Asks curl on each call; returns empty text when curl gives no URL.
    std::string effective_url() const {
        char* url = nullptr;
        api_.easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        return url ? url : "";
    }

private:
    template <class T>
    void set(CURLoption option, T value) {
        api_.easy_setopt(easy_, option, value);
    }

    void append_header(const std::string& line) {
        curl_slist* list = api_.slist_append(header_list_, line.c_str());
        if (list) header_list_ = list;
    }

    // Runs the transfer until `ready()` holds or it ends; a failure of the transfer
    // itself is reported by the caller from result_.
    template <class Ready>
    std::optional<HttpError> drive(Ready ready, std::optional<Clock::time_point> deadline) {
        // Each round checks cancellation, lets curl do the work that is ready, and records
        // completion before testing ready(). A transfer that ended together with its last bytes
        // therefore still satisfies the caller.
        while (true) {
            if (cancel_ && cancel_->is_cancelled()) return cancelled();
            int running = 0;
            api_.multi_perform(multi_, &running);
            collect_completion();
            if (ready()) return std::nullopt;
            // A transfer that ended with CURLE_OK also marks the head complete, so a response with
            // no body returns from start. When on_body refused bytes, curl ends with a write
            // error, and failure() turns that into TooLarge.
            if (done_) {
                if (result_ != CURLE_OK) return failure();
                head_complete_ = true;
                return std::nullopt;
            }
            // Each poll waits at most one second, so the cancellation check runs even without a
            // wakeup. With a deadline the wait is at most the time left; 250 ms left gives a 250
            // ms poll.
            int wait_ms = 1000;
            if (deadline) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now())
                        .count();
                // start passes no deadline, so only the request's own timeouts bound the wait for
                // the head.
                if (left <= 0) return deadline_passed();
                wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
            }
            api_.multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
        }
    }

    // A refusal takes precedence because curl's result for a refused write is only a write error.
    // max_body_bytes_ is always set when bytes were refused, since both on_body and limit_body
    // refuse only against a cap.
    HttpError failure() const {
        if (!refused_body_bytes_) return curl_failure(api_, result_, error_buffer_.data());
        return {HttpError::Kind::TooLarge,
                fmt::format("response body exceeds the limit of {} bytes", *max_body_bytes_),
                *refused_body_bytes_};
    }

    void collect_completion() {
        int left = 0;
        // Drains every queued message; only a DONE for this easy handle counts.
        while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                done_ = true;
                result_ = message->data.result;
            }
        }
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::string_view line(data, size * count);
        self->header_line(line);
        return size * count;
    }

    void header_line(std::string_view raw) {
        std::string_view line = trim_line(raw);
        // The status is the number after the first space: "HTTP/1.1 204 No Content" gives 204, and
        // a line that does not parse gives 0.
        if (line.starts_with("HTTP/")) {
            // A new response block: 1xx blocks and followed redirects are replaced.
            headers_.clear();
            std::size_t space = line.find(' ');
            int status = 0;
            if (space != std::string_view::npos) {
                std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
            }
            status_ = status;
            return;
        }
        // A blank line ends a block. A block with a status below 200, which includes 0, never
        // completes the head. Neither does a 3xx with a Location header that curl will follow; the
        // next status line clears its headers.
        if (line.empty()) {
            if (status_ < 200) return;
            bool redirect =
                follow_redirects_ && status_ >= 300 && status_ < 400 && headers_.get("location");
            if (!redirect) head_complete_ = true;
            return;
        }
        std::size_t colon = line.find(':');
        // Lines without a colon are ignored.
        if (colon == std::string_view::npos) return;
        headers_.add(trim_line(line.substr(0, colon)), trim_line(line.substr(colon + 1)));
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t length = size * count;
        // Body bytes show that the head is over, even if no blank line was seen.
        self->head_complete_ = true;
        // A piece that would cross the cap is refused whole. With a cap of 1000, 900 bytes held
        // and a piece of 200, refused_body_bytes_ is 1100 and nothing of the piece is kept.
        if (self->max_body_bytes_ && self->body_bytes_ + length > *self->max_body_bytes_) {
            self->refused_body_bytes_ = self->body_bytes_ + length;
            return 0;  // ends the transfer
        }
        self->body_bytes_ += length;
        self->pending_.append(data, length);
        return length;
    }

    // Rewrites the destination before curl connects: the first listed address of the same family
    // is replaced by its mapped one, and the port is left as it was.
    static curl_socket_t open_socket(void* self_ptr, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (auto ip = socket_address(*address)) {
            for (const auto& [from, to] : self->connect_map_) {
                if (from == *ip && to.family == ip->family) {
                    set_socket_address(*address, to);
                    break;
                }
            }
        }
        // Made close-on-exec so the socket is not inherited across exec.
        int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }

    const CurlApi& api_;
    std::shared_ptr<ConnectionShare> share_;
    std::optional<CancellationToken> cancel_;
    CancelRegistration wake_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    curl_slist* resolve_list_ = nullptr;
    std::vector<std::pair<IpAddress, IpAddress>> connect_map_;
    // None means no cap on body bytes.
    std::optional<std::uint64_t> max_body_bytes_;
    std::string body_;
    std::string ca_file_;
    std::array<char, CURL_ERROR_SIZE + 1> error_buffer_{};
    bool follow_redirects_ = false;

    int status_ = 0;
    HeaderMap headers_;
    bool head_complete_ = false;
    // Body bytes received but not yet returned; read_chunk swaps them out whole.
    std::string pending_;
    std::uint64_t body_bytes_ = 0;
    // Set once bytes were refused: the count including the refused piece, reported as
    // HttpError::body_bytes.
    std::optional<std::uint64_t> refused_body_bytes_;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return transfer_->status(); }
const HeaderMap& HttpResponse::headers() const { return transfer_->headers(); }
std::string HttpResponse::effective_url() const { return transfer_->effective_url(); }

std::expected<std::optional<std::string>, HttpError> HttpResponse::read_chunk(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    return transfer_->read_chunk(deadline);
}

void HttpResponse::limit_body(std::uint64_t max_bytes) { transfer_->limit_body(max_bytes); }

// Appends each piece until read_chunk yields the end. On failure, what arrived so far goes back
// with the error so the caller can still use it.
std::expected<std::string, HttpResponse::PartialBody> HttpResponse::read_body(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string body;
    while (true) {
        auto chunk = read_chunk(deadline);
        if (!chunk) return std::unexpected(PartialBody{chunk.error(), std::move(body)});
        if (!*chunk) return body;
        body += **chunk;
    }
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::send(
    const HttpRequest& request, std::optional<CancellationToken> cancel) const {
    // curl_api loads the library; a load failure is reported on each request as Failed.
    auto api = curl_api();
    if (!api) return std::unexpected(HttpError{HttpError::Kind::Failed, api.error()});
    // A token that has already fired sends nothing at all.
    if (cancel && cancel->is_cancelled()) return std::unexpected(cancelled());
    // The share is made once with the loaded api. Each transfer holds its own reference, so a
    // response that outlives the client keeps the share alive.
    std::call_once(share_once_, [&] { share_ = std::make_shared<ConnectionShare>(**api); });
    auto transfer = std::make_unique<Transfer>(**api, share_, std::move(cancel));
    // On failure the unique_ptr destroys the half-started transfer, whose destructor detaches its
    // handles and gives them back.
    if (auto error = transfer->start(request, options_)) return std::unexpected(*error);
    return HttpResponse(std::move(transfer));
}

}  // namespace platform
