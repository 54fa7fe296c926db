// Posting iLink calls to a fake server on loopback, over http and https.
#include "weixin/http_transport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/ip_address.h"
#include "testkit/fake_http_server.h"
#include "testkit/self_signed_certificate.h"

namespace weixin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::FakeResponse;

// The shared request sends to_user_id "u" with a 10000 ms time-out. Its token is searched for in
// every failure text to show that the token never appears.
const WeixinTransportRequest kSend{"ilink/bot/sendmessage", 10000, "secret-token",
                                   json{{"msg", {{"to_user_id", "u"}}}}};

class WeixinHttpTransport : public ::testing::Test {
protected:
    // The transport's base URL gets two extra trailing slashes, yet the request still arrives at
    // "/ilink/bot/sendmessage", so those slashes do not end up in the path.
    std::expected<json, std::string> post(FakeResponse response,
                                          const WeixinTransportRequest& request = kSend) {
        server.on("POST", "/" + request.endpoint, std::move(response));
        return HttpWeixinTransport(server.url() + "//").post(request);
    }

    testkit::FakeHttpServer server;
};

TEST_F(WeixinHttpTransport, PostsHeadersAndBody) {
    auto reply = post({.status = 200, .body = R"({"ret":0})"});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json({{"ret", 0}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const testkit::RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.target, "/ilink/bot/sendmessage");
    // The transport adds "base_info" beside the caller's "msg", and the keys come out sorted.
    EXPECT_EQ(sent.body,
              R"({"base_info":{"channel_version":"2.2.0"},"msg":{"to_user_id":"u"}})");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("authorizationtype"), "ilink_bot_token");
    EXPECT_EQ(sent.header("ilink-app-id"), "bot");
    EXPECT_EQ(sent.header("ilink-app-clientversion"), "131584");
    EXPECT_EQ(sent.header("authorization"), "Bearer secret-token");
    // Only the length of x-wechat-uin is pinned, because its value is not fixed.
    EXPECT_EQ(sent.header("x-wechat-uin").value_or("").size(), 32u);
}

TEST_F(WeixinHttpTransport, FailuresQuoteEndpointAndStatusNeverTheToken) {
    const std::string body(300, 'x');
    // The string is 203 bytes long. The expected 201-byte prefix is 199 'a' plus the whole first
    // é, which makes 200 characters, so the quoted body is cut at 200 characters, never in the
    // middle of a character.
    const std::string wide = std::string(199, 'a') + "\xC3\xA9\xC3\xA9";  // 201 characters
    struct Case {
        FakeResponse response;
        std::string expected;
    };
    const std::string prefix = "iLink POST ilink/bot/sendmessage ";
    // A 302 is not followed and its body is quoted as is. Status 599 has no reason phrase, so only
    // "HTTP 599: " precedes the empty body. A status of 200 with an empty or truncated body
    // reports the JSON parser's message.
    const Case cases[] = {
        {{.status = 500, .body = body}, prefix + "HTTP 500 Internal Server Error: " + body.substr(0, 200)},
        {{.status = 404, .body = wide}, prefix + "HTTP 404 Not Found: " + wide.substr(0, 201)},
        {{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/"}}, .body = "moved"},
         prefix + "HTTP 302 Found: moved"},
        {{.status = 599, .body = ""}, prefix + "HTTP 599: "},
        {{.status = 200, .body = ""}, prefix + "invalid json: EOF while parsing a value at line 1 column 0"},
        {{.status = 200, .body = "{"}, prefix + "invalid json: EOF while parsing an object at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto reply = post(c.response);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.expected);
        EXPECT_EQ(reply.error().find("secret-token"), std::string::npos);
    }
    // Exactly one request reaches the server per case, so no failure is retried.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(WeixinHttpTransport, DecodesBodiesAndAcceptsNull) {
    // A JSON null is a valid reply, and status 201 also counts as success.
    EXPECT_EQ(post({.status = 200, .body = "null"}), json(nullptr));
    // A leading UTF-8 byte-order mark is skipped before parsing.
    EXPECT_EQ(post({.status = 201, .body = "\xEF\xBB\xBF[1]"}), json::array({1}));
    // A body declared as charset=utf-16le is decoded to UTF-8: the six bytes are a quoted é in
    // UTF-16LE.
    EXPECT_EQ(post({.status = 200,
                    .headers = {{"Content-Type", "application/json; charset=utf-16le"}},
                    .body = std::string("\"\0\xE9\0\"\0", 6)}),
              json("\xC3\xA9"));
}

// Each case gets its own server because the handler stalls. The 200 ms time-out has to end both
// the wait for headers ("failed:") and the wait for the rest of the body ("read body failed:").
TEST(WeixinHttpTransportTimeout, CoversTheWholeExchange) {
    WeixinTransportRequest slow = kSend;
    slow.timeout_ms = 200;
    struct Case {
        FakeResponse response;
        std::string prefix;
    };
    const Case cases[] = {
        {{.status = 200, .body = "{}", .stall_before_head = true},
         "iLink POST ilink/bot/sendmessage failed: "},
        {{.status = 200, .chunks = {"{", "}"}, .stall_after_chunks = 1},
         "iLink POST ilink/bot/sendmessage read body failed: "},
    };
    for (const Case& c : cases) {
        testkit::FakeHttpServer server;
        server.on("POST", "/ilink/bot/sendmessage", c.response);
        auto reply = HttpWeixinTransport(server.url()).post(slow);
        // Stalls are released only after post has returned, so the time-out, not the server, is
        // what ended the exchange.
        server.release_stalls();
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(c.prefix)) << reply.error();
    }
}

// 80 chunks of 64 KiB make 5242880 bytes, which is more than the 4194304-byte limit. The 120000 ms
// time-out outlasts the test, so the failure can only come from the size cap.
TEST_F(WeixinHttpTransport, AReplyThatDoesNotEndFailsOnceOverTheCap) {
    // 5 MiB, then the connection is held open: only the cap can end the read.
    FakeResponse endless{.status = 200,
                         .chunks = std::vector<std::string>(80, std::string(64 << 10, ' ')),
                         .stall_after_chunks = 80};
    WeixinTransportRequest patient = kSend;
    patient.timeout_ms = 120000;  // the cap, not the time-out, must end it
    auto reply = post(std::move(endless), patient);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "iLink POST ilink/bot/sendmessage read body failed: response body exceeds the "
              "limit of 4194304 bytes");
}

TEST_F(WeixinHttpTransport, RefusesUnsentWhatMustNotGoOut) {
    // A public address that the client would carry to this loopback server.
    const auto public_address = *platform::IpAddress::parse("203.0.113.7");
    const auto loopback = *platform::IpAddress::parse("127.0.0.1");
    server.on("POST", "/ilink/bot/sendmessage", FakeResponse{.status = 200, .body = "{}"});
    // The base URL names a non-loopback address that test_connect_map routes to this loopback
    // server. Plain http to such a host is refused before anything is sent.
    HttpWeixinTransport off_loopback(
        "http://203.0.113.7:" + std::to_string(server.port()),
        platform::HttpClientOptions{.test_connect_map = {{public_address, loopback}}});
    EXPECT_EQ(off_loopback.post(kSend).error(),
              "iLink POST ilink/bot/sendmessage failed: base_url must use https");

    // A token containing CR LF fails while the Authorization header is being built. That message
    // has no endpoint prefix.
    WeixinTransportRequest bad_token = kSend;
    bad_token.token = "tok\r\nX-Evil: 1";
    EXPECT_EQ(HttpWeixinTransport(server.url()).post(bad_token).error(),
              "invalid Authorization header: failed to parse header value");
    // Neither refused call reached the server.
    EXPECT_TRUE(server.requests().empty());

    // Loopback by name, over IPv6, or anywhere in 127.x may use plain http. Only the https refusal
    // is ruled out here, so a call that fails for another reason still passes.
    for (const char* loopback_url : {"http://localhost:", "http://[::1]:", "http://127.9.9.9:"}) {
        const std::string url = loopback_url + std::to_string(server.port());
        const auto reply = HttpWeixinTransport(url).post(kSend);
        EXPECT_FALSE(!reply && reply.error().ends_with("base_url must use https")) << url;
    }
}

// TLS works when the self-signed certificate is passed as ca_file and fails at connection without
// it. An empty token sends no authorization header at all.
TEST(WeixinHttpsTransport, PostsOverTlsWithTheTrustedCertificate) {
    testkit::SelfSignedCertificate certificate;
    testkit::FakeHttpServer server(certificate);
    server.on("POST", "/ilink/bot/getupdates", FakeResponse{.status = 200, .body = R"({"ret":0})"});
    const WeixinTransportRequest poll{"ilink/bot/getupdates", 10000, "", json{{"get_updates_buf", ""}}};
    auto trusted = HttpWeixinTransport(server.url(), {.ca_file = certificate.certificate_path()}).post(poll);
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(*trusted, json({{"ret", 0}}));
    EXPECT_FALSE(server.requests()[0].header("authorization"));
    auto untrusted = HttpWeixinTransport(server.url()).post(poll);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("iLink POST ilink/bot/getupdates failed: "));
}

}  // namespace
}  // namespace weixin
