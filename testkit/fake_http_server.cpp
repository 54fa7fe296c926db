/*
 * Runs a scripted HTTP server on loopback with cpp-httplib. start() registers one catch-all
 * handler for six methods. That handler records each request, looks up a handler by method and
 * exact path, and writes either a whole body or a chunked stream. Stalls, pauses and shutdown all
 * meet on mutex_ and changed_. The destructor sets shutting_down_ before stopping the server, so
 * blocked workers wake and the listening thread can be joined.
 */
#include "testkit/fake_http_server.h"

// The library's build flags (TLS support among them) come from its pkg-config file.
#include <httplib.h>

#include <algorithm>
#include <array>
#include <future>
#include <stdexcept>

#include "platform/ascii.h"
#include "testkit/self_signed_certificate.h"

namespace testkit {
namespace {

// Enough workers that a few stalled connections never block the next request.
constexpr std::size_t kWorkerThreads = 16;

// Connection details that the library files among the request headers.
bool is_connection_detail(std::string_view name) {
    constexpr std::array<std::string_view, 4> kDetails = {"REMOTE_ADDR", "REMOTE_PORT",
                                                          "LOCAL_ADDR", "LOCAL_PORT"};
    return std::ranges::find(kDetails, name) != kDetails.end();
}

// The headers slot starts empty and is filled below, skipping the library's connection details.
RecordedRequest record(const httplib::Request& request) {
    RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
        if (!is_connection_detail(name)) recorded.headers.emplace_back(name, value);
    }
    return recorded;
}

// Copies status and headers; returns the content type.
std::string write_head(const FakeResponse& response, httplib::Response& out) {
    out.status = response.status;
    // text/plain stays the type unless a Content-Type header overrides it. That header is held
    // back from set_header because set_content and the chunked provider take the type as an
    // argument.
    std::string content_type = "text/plain";
    for (const auto& [name, value] : response.headers) {
        if (platform::equals_ignoring_case(name, "Content-Type")) {
            content_type = value;
        } else {
            out.set_header(name, value);
        }
    }
    return content_type;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (platform::equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::event_stream(std::vector<std::string> chunks) {
    FakeResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.chunks = std::move(chunks);
    return response;
}

FakeHttpServer::FakeHttpServer() { start(std::make_unique<httplib::Server>(), false); }

FakeHttpServer::FakeHttpServer(const SelfSignedCertificate& certificate) {
    start(std::make_unique<httplib::SSLServer>(certificate.certificate_path().c_str(),
                                               certificate.key_path().c_str()),
          true);
}

// The flag is set and broadcast before stop(), so workers held in stall() or pause() return before
// the thread is joined.
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

void FakeHttpServer::start(std::unique_ptr<httplib::Server> server, bool tls) {
    server_ = std::move(server);
    scheme_ = tls ? "https" : "http";
    // Checked before any route is added, so a bad TLS setup fails the constructor rather than the
    // first request.
    if (!server_->is_valid()) throw std::runtime_error("fake HTTP server: invalid TLS setup");

    httplib::Server::Handler serve = [this](const httplib::Request& request,
                                            httplib::Response& out) {
        FakeResponse response = dispatch(record(request));
        // The library would compress the answer for a client that accepts it; a script's
        // bytes must go out as written. The request object itself is not const.
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        // The stall comes before write_head, so the client sees no status line until
        // release_stalls() or shutdown.
        if (response.stall_before_head) stall();
        std::string content_type = write_head(response, out);
        if (response.chunks.empty()) {
            out.set_content(response.body, content_type);
            return;
        }
        // The response is moved into the provider, which outlives this handler. The offset
        // argument is ignored because stream_chunks writes the whole script in one call.
        out.set_chunked_content_provider(content_type, [this, response = std::move(response)](
                                                           std::size_t, httplib::DataSink& sink) {
            return stream_chunks(response, sink);
        });
    };
    // ".*" matches every path, so routing by exact path happens in dispatch() rather than in the
    // library.
    const std::string any_path = ".*";
    server_->Get(any_path, serve);
    server_->Post(any_path, serve);
    server_->Put(any_path, serve);
    server_->Patch(any_path, serve);
    server_->Delete(any_path, serve);
    server_->Options(any_path, serve);
    // One request per connection: an idle keep-alive connection would hold up stop().
    server_->set_keep_alive_max_count(1);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake HTTP server: cannot bind 127.0.0.1");
    // The library marks itself running just before it makes its task queue; stop() is
    // a no-op before that, so the constructor waits for it.
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> ready = running->get_future();
    // The queue factory is the hook that signals readiness. The promise sits behind a shared_ptr
    // so that the lambda stays copyable for std::function.
    server_->new_task_queue = [running] {
        running->set_value();
        return new httplib::ThreadPool(kWorkerThreads);
    };
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    ready.wait();
}

std::string FakeHttpServer::url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeHandler handler) {
    std::lock_guard lock(mutex_);
    // Registering again for the same method and path replaces the earlier handler.
    handlers_[{method, path}] = std::move(handler);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeResponse response) {
    on(method, path, [response](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The request is recorded even when no handler matches. The handler is copied out under the lock
// and run outside it, so a handler may call on() or requests() without deadlock.
FakeResponse FakeHttpServer::dispatch(const RecordedRequest& request) {
    FakeHandler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto found = handlers_.find({request.method, request.path});
        if (found != handlers_.end()) handler = found->second;
    }
    if (!handler) {
        FakeResponse missing;
        missing.status = 404;
        missing.body = "no handler for " + request.method + " " + request.path;
        return missing;
    }
    return handler(request);
}

bool FakeHttpServer::stream_chunks(const FakeResponse& response, httplib::DataSink& sink) {
    // Each turn checks the stall, then the cut, for the chunks sent so far, before writing the
    // next one. With three chunks and cut_after_chunks 2, chunks 0 and 1 go out and it returns
    // false at sent 2 without done(). A cut of 3 still fires, before done(). A cut of 4 never
    // fires.
    for (std::size_t sent = 0;; ++sent) {
        if (response.stall_after_chunks == sent) {
            stall();
            if (shutting_down()) return false;
        }
        if (response.cut_after_chunks == sent) return false;
        if (sent == response.chunks.size()) break;
        // Pauses fall between chunks only, never before the first; a shutdown during one ends the
        // stream.
        if (sent > 0 && !pause(response.chunk_pause)) return false;
        const std::string& chunk = response.chunks[sent];
        // An empty chunk would read as the end of the body.
        if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
    }
    sink.done();
    return true;
}

void FakeHttpServer::release_stalls() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool FakeHttpServer::wait_until_stalled(std::chrono::milliseconds timeout, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stalls_reached_ >= count; });
}

void FakeHttpServer::stall() {
    std::unique_lock lock(mutex_);
    ++stalls_reached_;
    changed_.notify_all();
    // released_ is never reset, so every later stall passes straight through.
    changed_.wait(lock, [this] { return released_ || shutting_down_; });
}

bool FakeHttpServer::pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns true only once shutting_down_ is set, and this inverts it.
    // A zero pause just checks the flag.
    return !changed_.wait_for(lock, pause, [this] { return shutting_down_; });
}

bool FakeHttpServer::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutting_down_;
}

}  // namespace testkit
