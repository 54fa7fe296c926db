/*
 * Checks how HttpClient decides where to connect and how much body it reads. A request Pin fixes
 * the addresses used for a host, a test connect map redirects one address to another, and a byte
 * limit, given with the request or set on the response, ends the read. Each request is a GET for
 * /x, built by a helper from a host name and the fake server's port.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http.h"
#include "testkit/fake_http_server.h"

namespace platform {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Dereferences the parse result directly, so it is given only literal addresses.
IpAddress ip(const char* text) { return *IpAddress::parse(text); }

class HttpPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
        server.on("GET", "/x", FakeResponse{200, {}, "reached"});
    }

    // Builds the URL from the host and the fake server's port, attaches an optional pin, and sends
    // the request.
    std::expected<HttpResponse, HttpError> get(const HttpClient& client, const std::string& host,
                                               std::optional<HttpRequest::Pin> pin = {}) const {
        HttpRequest request;
        request.url = "http://" + host + ":" + std::to_string(server.port()) + "/x";
        request.pin = std::move(pin);
        return client.send(request);
    }

    FakeHttpServer server;
};

TEST_F(HttpPinTest, ConnectsOnlyToThePinnedAddresses) {
    HttpClient client;
    const auto port = static_cast<std::uint16_t>(server.port());
    auto pinned = get(client, "pinned.invalid", HttpRequest::Pin{"pinned.invalid", port, {ip("127.0.0.1")}});
    ASSERT_TRUE(pinned) << pinned.error().message;
    EXPECT_EQ(pinned->read_body().value_or(""), "reached");
    // Nothing listens on 127.0.0.2: the pin, not a lookup, decides where to connect.
    auto elsewhere = get(client, "other.invalid", HttpRequest::Pin{"other.invalid", port, {ip("127.0.0.2")}});
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind, HttpError::Kind::Failed);
}

TEST_F(HttpPinTest, TestConnectMapReachesLoopback) {
    // The map sends connections for the literal address to loopback, while the Host header keeps
    // the address and port written in the URL.
    HttpClient client(HttpClientOptions{.test_connect_map = {{ip("203.0.113.10"), ip("127.0.0.1")}}});
    auto response = get(client, "203.0.113.10");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->read_body().value_or(""), "reached");
    EXPECT_EQ(server.requests().at(0).header("Host"), "203.0.113.10:" + std::to_string(server.port()));
}

TEST_F(HttpPinTest, StopsReadingABodyPastItsLimit) {
    FakeResponse chunked;
    // Chunks of 60 and 40 bytes make 100, so a limit of 100 passes and a limit of 80 fails.
    chunked.chunks = {std::string(60, 'a'), std::string(40, 'b')};
    server.on("GET", "/body", chunked);
    HttpClient client;
    // The limit comes with the request, or is set on the response after its head.
    for (bool on_response : {false, true}) {
        for (std::uint64_t limit : {100u, 80u}) {
            HttpRequest request{.url = server.url() + "/body"};
            if (!on_response) request.max_body_bytes = limit;
            auto response = client.send(request);
            ASSERT_TRUE(response) << response.error().message;
            if (on_response) response->limit_body(limit);
            auto body = response->read_body();
            if (limit == 100) {
                EXPECT_EQ(body.value_or("").size(), 100u);
                continue;
            }
            ASSERT_FALSE(body) << on_response;
            EXPECT_EQ(body.error().error.kind, HttpError::Kind::TooLarge);
            EXPECT_EQ(body.error().error.message, "response body exceeds the limit of 80 bytes");
            // body_bytes is 100, the total read when the second chunk pushed past 80, while
            // received keeps at most 80 bytes.
            EXPECT_EQ(body.error().error.body_bytes, 100u);
            EXPECT_LE(body.error().received.size(), 80u);
        }
    }
}

}  // namespace
}  // namespace platform
