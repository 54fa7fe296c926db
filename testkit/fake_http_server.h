// A scripted HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class DataSink;
class Server;
}  // namespace httplib

namespace testkit {

class SelfSignedCertificate;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    // decoded path, without the query
    std::string target;  // the request target as sent, query included
    HttpHeaders headers;
    std::string body;

    // The first value of the header `name` (compared without case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers. With no `chunks`, `body` is sent whole with a Content-Length.
// With `chunks`, the body is sent with chunked transfer encoding, each chunk written and
// flushed on its own, `chunk_pause` apart; the two chunk counts below apply only then
// (0 means right after the head). A "Content-Type" in `headers` sets the type (default
// "text/plain"). Bodies go out exactly as given, never compressed.
struct FakeResponse {
    int status = 200;
    HttpHeaders headers{};
    std::string body{};
    std::vector<std::string> chunks{};
    std::chrono::milliseconds chunk_pause{0};
    // Hold the connection before sending the status line until released.
    bool stall_before_head = false;
    // Hold the connection after this many chunks until released, then go on.
    std::optional<std::size_t> stall_after_chunks{};
    // Close the connection after this many chunks, without ending the body.
    std::optional<std::size_t> cut_after_chunks{};

    // A server-sent-event stream of `chunks` ("text/event-stream").
    static FakeResponse event_stream(std::vector<std::string> chunks);
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

// Listens on 127.0.0.1 at a free port and serves on threads of its own until destroyed.
// Handlers are registered per method and exact path; an unknown route answers 404.
// Every request is recorded; each connection carries one request ("Connection: close").
// Stalls wait until `release_stalls()` or the destructor; the destructor also ends
// pauses, then stops the server and joins its threads.
// All methods are thread-safe; handlers run on server threads.
class FakeHttpServer {
  public:
    FakeHttpServer();
    // Serves HTTPS with `certificate` (its files are read here).
    explicit FakeHttpServer(const SelfSignedCertificate& certificate);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" (or https), without a trailing slash.
    std::string url() const;

    void on(const std::string& method, const std::string& path, FakeHandler handler);
    void on(const std::string& method, const std::string& path, FakeResponse response);

    std::vector<RecordedRequest> requests() const;

    // Lets every current and later stall go on.
    void release_stalls();
    // Waits until responses have reached `count` stalls in all; false on timeout.
    bool wait_until_stalled(std::chrono::milliseconds timeout, std::size_t count = 1);

  private:
    void start(std::unique_ptr<httplib::Server> server, bool tls);
    FakeResponse dispatch(const RecordedRequest& request);
    // Writes the chunks as scripted; false closes the connection.
    bool stream_chunks(const FakeResponse& response, httplib::DataSink& sink);
    // Blocks until released or shutting down; counts the stall first.
    void stall();
    // Sleeps `pause` unless shutting down; false when shutting down.
    bool pause(std::chrono::milliseconds pause);
    bool shutting_down() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string scheme_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, FakeHandler> handlers_;  // guarded by mutex_
    std::vector<RecordedRequest> requests_;                                // guarded by mutex_
    std::size_t stalls_reached_ = 0;                                       // guarded by mutex_
    bool released_ = false;                                                // guarded by mutex_
    bool shutting_down_ = false;                                           // guarded by mutex_
};

}  // namespace testkit
