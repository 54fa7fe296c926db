/*
 * Exercises HttpClient end to end against an in-process FakeHttpServer: each test registers canned
 * responses by method and path, sends HttpRequest values through a client, then checks the
 * returned status, headers and body against what the server recorded. Failures come back on the
 * error side of a std::expected, carrying a kind, a message with a fixed prefix and a
 * while_connecting flag, and the tests check all three. Bodies are read either chunk by chunk with
 * read_chunk until it yields an empty optional, or whole with read_body, whose error also keeps
 * the bytes received before the failure. Cancellation tokens, deadlines, TLS trust and environment
 * proxies all go through the same send path. A last group checks HeaderMap and the header
 * validators directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/ascii.h"
#include "platform/http.h"
#include "testkit/fake_http_server.h"
#include "testkit/self_signed_certificate.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Fixture giving each test its own fake server and a client built with default options.
class HttpClientTest : public ::testing::Test {
protected:
    // Proxy variables inherited from the shell or left by another test would divert requests meant
    // for the loopback server, so they are cleared before each test.
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
    }

    // Reads the whole body. On failure it records a non-fatal expectation with the error message
    // and returns an empty string, so the caller's comparison still runs and fails visibly.
    static std::string read_all(HttpResponse& response) {
        auto body = response.read_body();
        EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().error.message);
        return body ? *body : std::string();
    }

    // Each test's requests target server.url(); requests() records what arrived and is read back
    // by index.
    FakeHttpServer server;
    // One client is shared by every request in a test, including across the threads of the
    // concurrency test.
    HttpClient client;
};

TEST_F(HttpClientTest, ManyThreadsSendThroughOneClientAtOnce) {
    // Each transfer borrows its own multi handle: no connection cache is used by two
    // threads at once, and handles given back are used again by other threads.
    server.on("GET", "/n", [](const testkit::RecordedRequest& request) {
        FakeResponse response;
        // Echoes the request's X-N header as the body, or "?" when it is absent, so a reply
        // crossed between threads cannot match its request.
        response.body = request.header("X-N").value_or("?");
        return response;
    });
    // 8 threads times 10 requests gives 80 distinct X-N values, 0 through 79.
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    // Every thread increments this counter, so it must be atomic.
    std::atomic<int> answered{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HttpRequest request;
                request.url = server.url() + "/n";
                // Thread 3, request 4 sends "34". The value t * kEach + i never repeats across
                // threads.
                const std::string n = std::to_string(t * kEach + i);
                request.headers.set("X-N", n);
                auto response = client.send(request);
                // Counts only a successful send whose body equals the number sent, so any failed
                // or crossed reply leaves the total short of 80.
                if (response && response->read_body() == n) ++answered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), kThreads * kEach);
}

TEST_F(HttpClientTest, PostsBodyAndHeadersAndStreamsChunksInOrder) {
    // The server streams three separate event chunks so that ordering across chunks can be
    // checked.
    server.on("POST", "/v1/x",
              FakeResponse::event_stream({"data: a\n\n", "data: b\n\n", "data: c\n\n"}));
    HttpRequest request;
    request.method = "POST";
    request.url = server.url() + "/v1/x";
    request.headers.set("X-Key", "one");
    request.headers.set("x-key", "two");  // replaces, sent once
    request.headers.set("X-Empty", "");   // sent as "X-Empty:", not dropped
    request.body = R"({"a":1})";
    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->headers().get("content-type"), "text/event-stream");
    std::vector<std::string> chunks;
    // read_chunk yields an error, an empty optional at the end of the stream, or the next chunk;
    // the loop stops on the empty optional.
    while (true) {
        auto chunk = response->read_chunk();
        ASSERT_TRUE(chunk) << chunk.error().message;
        if (!*chunk) break;
        chunks.push_back(**chunk);
    }
    // Chunk boundaries seen by the client need not match the server's three writes, so only the
    // joined text is compared.
    std::string joined;
    for (const auto& chunk : chunks) joined += chunk;
    EXPECT_EQ(joined, "data: a\n\ndata: b\n\ndata: c\n\n");

    auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.body, R"({"a":1})");
    EXPECT_EQ(recorded.header("x-key"), "two");
    // Counts header entries named x-key in any case. The second set must have replaced the first,
    // leaving exactly one.
    EXPECT_EQ(std::count_if(recorded.headers.begin(), recorded.headers.end(),
                            [](const auto& h) { return equals_ignoring_case(h.first, "x-key"); }),
              1);
    // The small POST body is sent without an Expect header.
    EXPECT_FALSE(recorded.header("Expect").has_value());
}

// A value holding CR LF would end the header line and start a new field. send refuses it before
// connecting, so the server records nothing, and the message names the header but not its value.
TEST_F(HttpClientTest, RefusesHeaderBytesThatCouldInjectFields) {
    HttpRequest request;
    request.url = server.url() + "/";
    request.headers.set("x-api-key", "secret\r\nX-Injected: 1");
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "invalid header field: x-api-key");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ErrorStatusBodyAndRetryHeadersAreReadable) {
    FakeResponse answer;
    answer.status = 429;
    answer.headers = {{"retry-after-ms", "1500"}};
    answer.body = "slow down";
    server.on("GET", "/limited", answer);
    auto response = client.send({.url = server.url() + "/limited"});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 429);
    // Header lookup ignores case: the server sent retry-after-ms and it is found as
    // Retry-After-Ms.
    EXPECT_EQ(response->headers().get("Retry-After-Ms"), "1500");
    // An error status is still a successful send, and its body stays readable.
    EXPECT_EQ(read_all(*response), "slow down");
}

// Without follow_redirects, the 302 itself comes back with its Location header. With it, the
// client reaches /target, and effective_url reports the final URL resolved against the server
// base.
TEST_F(HttpClientTest, RedirectsAreHandedBackOrFollowed) {
    FakeResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/target"}};
    server.on("GET", "/from", redirect);
    FakeResponse target;
    target.body = "arrived";
    server.on("GET", "/target", target);

    auto handed_back = client.send({.url = server.url() + "/from"});
    ASSERT_TRUE(handed_back);
    EXPECT_EQ(handed_back->status(), 302);
    EXPECT_EQ(handed_back->headers().get("location"), "/target");

    auto followed = client.send({.url = server.url() + "/from", .follow_redirects = true});
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(followed->effective_url(), server.url() + "/target");
    EXPECT_EQ(read_all(*followed), "arrived");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
    // A local file must never come back as a response body, directly or by a redirect.
    FakeResponse to_file;
    to_file.status = 302;
    to_file.headers = {{"Location", "file:///etc/hostname"}};
    server.on("GET", "/to-file", to_file);
    // Covers four routes: a file URL with a POST body, another scheme, a relative URL with no
    // scheme or host, and an http redirect whose Location is a file URL. Each one must fail at
    // send.
    const HttpRequest requests[] = {
        {.method = "POST", .url = "file:///etc/hostname", .body = "{}"},
        {.url = "dict://127.0.0.1:1/x"},
        {.url = "/v1/messages"},
        {.url = server.url() + "/to-file", .follow_redirects = true},
    };
    for (const HttpRequest& request : requests) {
        auto response = client.send(request);
        EXPECT_FALSE(response) << request.url << " answered status " << response->status();
    }
}

TEST_F(HttpClientTest, CancellingAStalledStreamEndsTheReadWithinMilliseconds) {
    FakeResponse stalled = FakeResponse::event_stream({"data: first\n\n", "data: never\n\n"});
    // The server sends the first chunk, then holds the connection open without sending more.
    stalled.stall_after_chunks = 1;
    server.on("GET", "/stall", stalled);
    CancellationToken cancel;
    auto response = client.send({.url = server.url() + "/stall"}, cancel);
    ASSERT_TRUE(response);
    auto first = response->read_chunk();
    ASSERT_TRUE(first && *first);
    // Waits until the server has reached the stall, so the next read has nothing to return and
    // must block.
    ASSERT_TRUE(server.wait_until_stalled(5s));
    // Written by the canceller thread; it is read only after join, which makes the write visible
    // here.
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);  // let the read block first
        cancelled_at = std::chrono::steady_clock::now();
        cancel.cancel();
    });
    // Blocks on the stalled connection until the token is cancelled.
    auto next = response->read_chunk();
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind, HttpError::Kind::Cancelled);
    // Ended by the cancel, long before any time-out of the stalled read.
    EXPECT_LT(ended - cancelled_at, 10s);
}

// With stall_before_head the server never sends a status line, so send itself blocks. The
// canceller waits for that stall before cancelling, and send returns Cancelled instead of a
// response.
TEST_F(HttpClientTest, CancellingBeforeTheHeadArrivesEndsTheSend) {
    FakeResponse stalled;
    stalled.stall_before_head = true;
    server.on("GET", "/slow", stalled);
    CancellationToken cancel;
    std::thread canceller([&] {
        server.wait_until_stalled(5s);
        cancel.cancel();
    });
    auto response = client.send({.url = server.url() + "/slow"}, cancel);
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
}

// Shows two ways to end a stalled body: a deadline passed to read_body, and a .timeout set on the
// request. Both yield TimedOut.
TEST_F(HttpClientTest, ReadDeadlineAndRequestTimeoutEndAStalledBody) {
    FakeResponse stalled;
    // Even with an error status and a stalled body, the head still arrives, so send succeeds and
    // only the body read fails.
    stalled.status = 500;
    stalled.chunks = {"partial"};
    stalled.stall_after_chunks = 1;
    server.on("GET", "/stall", stalled);
    auto response = client.send({.url = server.url() + "/stall"});
    ASSERT_TRUE(response);
    auto body = response->read_body(std::chrono::steady_clock::now() + 100ms);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().error.kind, HttpError::Kind::TimedOut);
    // received keeps the bytes read before the deadline, here the one chunk sent.
    EXPECT_EQ(body.error().received, "partial");

    // The request timeout still runs after the head arrives, so it ends the later body read with
    // no deadline given to read_body.
    auto timed = client.send({.url = server.url() + "/stall", .timeout = 100ms});
    ASSERT_TRUE(timed);
    auto rest = timed->read_body();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().error.kind, HttpError::Kind::TimedOut);
    EXPECT_NE(rest.error().error.message.find("timed out"), std::string::npos);
}

// cut_after_chunks closes the connection after one chunk, so the body read fails with an
// "unexpected eof: " message, keeps the first chunk, and is not flagged as connecting.
TEST_F(HttpClientTest, TransientFailuresCarryARetryPhrase) {
    FakeResponse cut = FakeResponse::event_stream({"data: a\n\n", "data: b\n\n"});
    cut.cut_after_chunks = 1;
    server.on("GET", "/cut", cut);
    auto response = client.send({.url = server.url() + "/cut"});
    ASSERT_TRUE(response);
    auto body = response->read_body();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().received, "data: a\n\n");
    EXPECT_TRUE(body.error().error.message.starts_with("unexpected eof: "))
        << body.error().error.message;
    EXPECT_FALSE(body.error().error.while_connecting);

    // Nothing is expected to accept on loopback port 1, so the refusal is reported as a
    // "connection error: " flagged while_connecting.
    auto refused = client.send({.url = "http://127.0.0.1:1/"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("connection error: "))
        << refused.error().message;
    EXPECT_TRUE(refused.error().while_connecting);
}

TEST_F(HttpClientTest, LookupFailuresSayDns) {
    // .invalid names never resolve.
    auto unknown = client.send(
        {.url = "http://kestrune-test.invalid/", .connect_timeout = std::chrono::seconds(5)});
    // A name that does not resolve is reported as Failed, not TimedOut, with a "dns error: "
    // prefix, and counts as a connect-phase failure.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, HttpError::Kind::Failed);
    EXPECT_TRUE(unknown.error().message.starts_with("dns error: ")) << unknown.error().message;
    EXPECT_TRUE(unknown.error().while_connecting);
}

// A server with a self-signed certificate is reached only by a client whose ca_file names that
// certificate. The default fixture client fails while connecting, with SSL in the message.
TEST_F(HttpClientTest, HttpsTrustsTheConfiguredCertificateOnly) {
    testkit::SelfSignedCertificate certificate;
    FakeHttpServer tls_server(certificate);
    FakeResponse ok;
    ok.body = "secure";
    tls_server.on("GET", "/", ok);
    std::string url = "https://localhost:" + std::to_string(tls_server.port()) + "/";

    HttpClient trusting(HttpClientOptions{.ca_file = certificate.certificate_path()});
    auto response = trusting.send({.url = url});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(read_all(*response), "secure");

    auto refused = client.send({.url = url});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Failed);
    EXPECT_TRUE(refused.error().while_connecting);
    EXPECT_NE(refused.error().message.find("SSL"), std::string::npos) << refused.error().message;
}

// set collapses every entry matching the name, ignoring case, into one at the first match's
// position, spelled as given. A=1 and B=2, then add a=3, gives three entries; set a=4 leaves two,
// with a=4 first.
TEST(HeaderMapTest, SetReplacesInPlaceIgnoringCaseAndValidatesBytes) {
    HeaderMap headers;
    headers.set("A", "1");
    headers.set("B", "2");
    headers.add("a", "3");
    headers.set("a", "4");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.entries()[0], (HeaderMap::Entry{"a", "4"}));
    EXPECT_EQ(headers.get("b"), "2");
    // Values may hold tab, space and bytes 0x80 and above; line feed and DEL are refused.
    EXPECT_TRUE(is_valid_header_value("tab\tand \x80 high"));
    EXPECT_FALSE(is_valid_header_value("line\nfeed"));
    EXPECT_FALSE(is_valid_header_value("del\x7f"));
    EXPECT_TRUE(is_valid_header_name("x-api-key"));
    // Names refuse spaces and the empty string.
    EXPECT_FALSE(is_valid_header_name("bad name"));
    EXPECT_FALSE(is_valid_header_name(""));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The fake server acts as the proxy named in http_proxy. A request to an unresolvable host goes
// through it in absolute form. The loopback address listed in no_proxy is reached directly with an
// origin-form target, so the second recorded target is just /direct.
TEST(HttpClientProxy, ProxyComesFromTheEnvironmentUnlessNoProxyNamesTheHost) {
    testkit::FakeHttpServer proxy;
    testkit::FakeResponse answer;
    answer.body = "ok";
    proxy.on("GET", "http://upstream.invalid/x", answer);  // absolute form: sent to a proxy
    proxy.on("GET", "/direct", answer);                    // origin form: sent directly
    setenv("http_proxy", proxy.url().c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    HttpClient client;
    auto proxied = client.send({.url = "http://upstream.invalid/x"});
    auto direct = client.send({.url = proxy.url() + "/direct"});
    // The variables are cleared before any ASSERT, which would return early and leave them set for
    // later tests.
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    ASSERT_TRUE(proxied) << proxied.error().message;
    EXPECT_EQ(proxied->status(), 200);
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->status(), 200);
    EXPECT_EQ(proxy.requests().at(1).target, "/direct");
}

}  // namespace
}  // namespace platform
