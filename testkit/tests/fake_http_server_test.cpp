/*
 * Tests the fake HTTP server through a real httplib client: routing and request recording, chunked
 * event streams with pauses, stalls and cuts, and TLS with a self-signed certificate. Streaming
 * tests run the client on an async thread. They collect the body in a Received object guarded by a
 * mutex and condition variable, so the test thread can wait for a prefix while the server is
 * stalled. The fixture holds the server in a unique_ptr so a test can destroy it mid-request.
 */
#include "testkit/fake_http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "testkit/self_signed_certificate.h"

namespace testkit {
namespace {

using namespace std::chrono_literals;

// Collects a streamed body as it arrives, so a test can wait for a part of it.
class Received {
  public:
    // Returns true so httplib keeps reading; waiters are notified after the lock is released.
    bool append(const char* data, std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            text_.append(data, size);
        }
        arrived_.notify_all();
        return true;
    }
    bool wait_for_size(std::size_t size) {
        std::unique_lock lock(mutex_);
        // False if fewer than `size` bytes arrive within 10 seconds, so a broken stall fails the
        // test instead of hanging it.
        return arrived_.wait_for(lock, 10s, [&] { return text_.size() >= size; });
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
};

// A server with one GET route, "/stream", read by a client on a thread of its own.
class FakeHttpServerStream : public ::testing::Test {
  protected:
    // Serves `response` and starts the client; the future holds the client's error.
    std::future<httplib::Error> get(FakeResponse response) {
        server->on("GET", "/stream", std::move(response));
        // `this` is captured; a future from std::async blocks in its destructor until the client
        // finishes, so the fixture outlives the thread.
        return std::async(std::launch::async, [this, url = server->url()] {
            httplib::Client client(url);
            auto result = client.Get("/stream", [this](const char* data, std::size_t size) {
                return received.append(data, size);
            });
            return result.error();
        });
    }

    std::unique_ptr<FakeHttpServer> server = std::make_unique<FakeHttpServer>();
    Received received;
};

TEST(FakeHttpServer, AnswersRoutesAndRecordsRequests) {
    FakeHttpServer server;
    server.on("POST", "/v1/messages", [](const RecordedRequest& request) {
        FakeResponse response;
        response.status = 429;
        response.headers = {{"retry-after", "7"}, {"Content-Type", "application/json"}};
        response.body = "echo:" + request.body;
        return response;
    });
    httplib::Client client(server.url());
    // Decompression is off, so the raw headers and body are checked as sent.
    client.set_decompress(false);

    auto answer = client.Post("/v1/messages?beta=1",
                              {{"X-Api-Key", "secret"}, {"Accept-Encoding", "gzip, br"}},
                              "{\"a\":1}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 429);
    // The request asked for gzip and br, yet the answer is not encoded.
    EXPECT_FALSE(answer->has_header("Content-Encoding"));
    // The route set "retry-after" in lowercase; httplib's case-insensitive header lookup finds it
    // by "Retry-After".
    EXPECT_EQ(answer->get_header_value("Retry-After"), "7");
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(answer->body, "echo:{\"a\":1}");

    auto missing = client.Get("/nowhere");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The unrouted request is recorded as well, as the second entry.
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/messages");
    // path drops the query string; target keeps it.
    EXPECT_EQ(requests[0].target, "/v1/messages?beta=1");
    // Lookup by a lowercase name finds the header sent as "X-Api-Key".
    EXPECT_EQ(requests[0].header("x-api-key"), "secret");
    EXPECT_EQ(requests[0].header("accept-encoding"), "gzip, br");
    // Yields nullopt for REMOTE_ADDR, a name the client never sent.
    EXPECT_EQ(requests[0].header("REMOTE_ADDR"), std::nullopt);
    EXPECT_EQ(requests[0].body, "{\"a\":1}");
    EXPECT_EQ(requests[1].path, "/nowhere");
}

TEST_F(FakeHttpServerStream, SendsChunksInOrder) {
    // A frame and a two-byte character split across chunks.
    FakeResponse response = FakeResponse::event_stream(
        {"data: {\"t\":\"", "\xC3", "\xA9\"}\n", "\n", "data: [DONE]\n\n"});
    response.chunk_pause = 2ms;

    EXPECT_EQ(get(response).get(), httplib::Error::Success);
    // The bytes "\xC3" and "\xA9" arrived in separate chunks and must rejoin byte for byte after
    // the opening text.
    EXPECT_EQ(received.text(), "data: {\"t\":\"\xC3\xA9\"}\n\ndata: [DONE]\n\n");
}

TEST_F(FakeHttpServerStream, StallHoldsTheStreamUntilReleased) {
    FakeResponse response = FakeResponse::event_stream({"first\n", "second\n"});
    // Stalls after the first chunk; "first\n" is 6 bytes, the size waited for below.
    response.stall_after_chunks = 1;

    auto done = get(response);
    // The first chunk is flushed before the stall.
    ASSERT_TRUE(received.wait_for_size(6));
    ASSERT_TRUE(server->wait_until_stalled(10s));
    EXPECT_EQ(received.text(), "first\n");

    server->release_stalls();
    // Released, the handler sends the remaining chunk and completes the response.
    EXPECT_EQ(done.get(), httplib::Error::Success);
    EXPECT_EQ(received.text(), "first\nsecond\n");
}

TEST_F(FakeHttpServerStream, DestructionReleasesAStalledRequest) {
    // Stalls before any status line is sent, so the client is still waiting for the head when the
    // server is destroyed.
    auto done = get(FakeResponse{.stall_before_head = true});
    ASSERT_TRUE(server->wait_until_stalled(10s));
    // Passes only if destroying the server returns while its handler is stalled; the client's
    // result is then ignored.
    server.reset();
    done.get();
}

TEST_F(FakeHttpServerStream, CutClosesTheConnectionMidBody) {
    FakeResponse response = FakeResponse::event_stream({"data: 1\n\n", "data: 2\n\n"});
    response.cut_after_chunks = 1;

    // The connection closes with the body unfinished, so the client reports an error but keeps the
    // first chunk.
    EXPECT_NE(get(response).get(), httplib::Error::Success);
    EXPECT_EQ(received.text(), "data: 1\n\n");
}

TEST(FakeHttpServer, ServesTlsWithATestCertificate) {
    SelfSignedCertificate certificate;
    FakeHttpServer server(certificate);
    server.on("GET", "/hello", FakeResponse{.body = "hi"});
    // A server built with a certificate serves https on the loopback address.
    ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));

    // Both names must pass verification against the one certificate.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        httplib::Client client("https://" + host + ":" + std::to_string(server.port()));
        client.set_ca_cert_path(certificate.certificate_path().c_str());
        client.enable_server_certificate_verification(true);
        auto answer = client.Get("/hello");
        ASSERT_TRUE(answer) << host << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->body, "hi");
    }

    // Without the certificate as a trust anchor the server is not trusted.
    httplib::Client untrusting(server.url());
    untrusting.enable_server_certificate_verification(true);
    // The failure must be a verification error, not a connection error.
    EXPECT_EQ(untrusting.Get("/hello").error(), httplib::Error::SSLServerVerification);
}

}  // namespace
}  // namespace testkit
