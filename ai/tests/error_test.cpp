/*
 * Tests the helpers that turn HTTP failures into LlmError values. It covers the two text forms of
 * an error and the parsing of a retry delay from response headers. It also covers decoding a raw
 * error body to UTF-8, and map_http_error, which picks the error kind from the status and reads
 * the body under a time limit. The fixture sends one real POST through platform::HttpClient to a
 * local fake server, so map_http_error gets a genuine response whose body is still to be read.
 */
#include "ai/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "platform/http.h"
#include "testkit/fake_http_server.h"

namespace ai {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

TEST(LlmErrorText, DisplayAndDebugForms) {
    // display() puts the kind's label before the message and keeps the message bytes raw, while
    // debug() quotes the message and escapes it, so the embedded quote and newline show up as
    // backslash sequences.
    LlmError error(LlmError::Kind::RateLimited, "HTTP 429: say \"no\"\n");
    EXPECT_EQ(error.display(), "Rate limited: HTTP 429: say \"no\"\n");
    EXPECT_EQ(error.debug(), R"(RateLimited("HTTP 429: say \"no\"\n"))");
    // Control characters are escaped as the standard debug form writes them.
    EXPECT_EQ(LlmError::parse_error(std::string("a\0b\x01\x7f\t'\\", 8)).debug(),
              R"(ParseError("a\0b\u{1}\u{7f}\t'\\"))");
    // Each kind has its own label, so a stream error reads "Stream error:" and not the rate-limit
    // label above.
    EXPECT_EQ(LlmError::stream_error("No message received").display(),
              "Stream error: No message received");
}

// Each case lists header pairs and the expected delay in milliseconds. retry-after-ms wins when it
// parses. Otherwise retry-after is read as whole seconds or as an HTTP date measured from now.
TEST(RetryAfter, ReadsMillisecondsSecondsAndDates) {
    auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::uint64_t> delay;
    };
    // "1500 " with a trailing space fails as milliseconds, so " 7 " is read instead, spaces
    // trimmed, giving 7000. A leading plus is accepted, but a minus or a fraction gives nothing.
    // The largest u64 in seconds saturates rather than wrapping when multiplied by 1000. Dates ten
    // seconds after now give 10000 in all three date layouts. A date twenty seconds before now
    // gives nothing. "Retry-After" shows that header names match regardless of case.
    const Case cases[] = {
        {{{"retry-after-ms", "1500"}, {"retry-after", "30"}}, 1500},
        {{{"Retry-After", "30"}}, 30000},
        {{{"retry-after-ms", "1500 "}, {"retry-after", " 7 "}}, 7000},
        {{{"retry-after-ms", "+20"}}, 20},
        {{{"retry-after", "+5"}}, 5000},
        {{{"retry-after", "-5"}}, std::nullopt},
        {{{"retry-after", "5.5"}}, std::nullopt},
        {{{"retry-after", "18446744073709551615"}}, 18446744073709551615ull},
        {{{"retry-after", "Sun, 06 Nov 1994 08:49:47 GMT"}}, 10000},
        {{{"retry-after", "Sunday, 06-Nov-94 08:49:47 GMT"}}, 10000},
        {{{"retry-after", "Sun Nov  6 08:49:47 1994"}}, 10000},
        {{{"retry-after", "Sun, 06 Nov 1994 08:49:27 GMT"}}, std::nullopt},
        {{{"retry-after", "soon"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::HeaderMap headers;
        for (const auto& [name, value] : c.headers) headers.add(name, value);
        // The first header value is printed with a failure, so a failing row can be found.
        EXPECT_EQ(extract_retry_after_ms(headers, now), c.delay)
            << (c.headers.empty() ? "" : c.headers[0].second);
    }
}

// The declared charset picks the decoder, but a UTF-16LE byte-order mark overrides charset=utf-8.
// Invalid UTF-8 becomes U+FFFD. With an unknown charset, ASCII text still comes through unchanged.
TEST(BodyText, DecodesByCharsetAndByteOrderMark) {
    EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "caf\xC3\xA9");
    EXPECT_EQ(decode_body_text("\xFF\xFEh\0i\0"sv, "text/plain; charset=utf-8"), "hi");
    EXPECT_EQ(decode_body_text("bad \xFF", std::nullopt), "bad \xEF\xBF\xBD");
    EXPECT_EQ(decode_body_text("plain", "text/plain; charset=no-such-charset"), "plain");
}

class MapHttpError : public ::testing::Test {
protected:
    // Without http_proxy set, the client connects straight to the local fake server.
    void SetUp() override { unsetenv("http_proxy"); }

    // Registers the canned answer, sends one POST, and maps the response with a 200 ms limit on
    // reading the error body.
    LlmError map(testkit::FakeResponse answer) {
        server.on("POST", "/", std::move(answer));
        auto response = client.send({.method = "POST", .url = server.url() + "/"});
        EXPECT_TRUE(response);
        return map_http_error(*response, 200ms);
    }

    testkit::FakeHttpServer server;
    platform::HttpClient client;
};

// 403 maps to Unauthorized. 429 maps to RateLimited, and the parsed delay is written into the
// message as retry-after-ms=2000. Another status such as 503 maps to RequestFailed, with an empty
// body after the colon.
TEST_F(MapHttpError, ChoosesTheKindByStatusAndCarriesDelayAndBody) {
    testkit::FakeResponse forbidden;
    forbidden.status = 403;
    forbidden.body = "forbidden";
    EXPECT_EQ(map(forbidden), LlmError(LlmError::Kind::Unauthorized, "HTTP 403: forbidden"));

    testkit::FakeResponse limited;
    limited.status = 429;
    limited.headers = {{"retry-after-ms", "2000"}};
    limited.body = "slow";
    EXPECT_EQ(map(limited).display(), "Rate limited: HTTP 429 retry-after-ms=2000: slow");

    testkit::FakeResponse unavailable;
    unavailable.status = 503;
    EXPECT_EQ(map(unavailable).display(), "HTTP request failed: HTTP 503: ");
}

// A body one byte over 4 MiB is dropped as if empty. The long 120 s limit shows that size alone
// causes this, not time.
TEST_F(MapHttpError, AnErrorBodyOverFourMiBCountsAsEmpty) {
    testkit::FakeResponse huge;
    huge.status = 500;
    huge.body = std::string((std::size_t{4} << 20) + 1, 'x');
    server.on("POST", "/", huge);
    auto response = client.send({.method = "POST", .url = server.url() + "/"});
    ASSERT_TRUE(response);
    EXPECT_EQ(map_http_error(*response, 120s).display(), "HTTP request failed: HTTP 500: ");
}

// The server sends "part" and then stops. The 200 ms limit in map has to end the read, the partial
// text is discarded, and the 2 s check catches a read that waits for the stalled body.
TEST_F(MapHttpError, AStalledErrorBodyDoesNotHangAndCountsAsEmpty) {
    testkit::FakeResponse stalled;
    stalled.status = 500;
    stalled.chunks = {"part", "rest"};
    stalled.stall_after_chunks = 1;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(map(stalled).display(), "HTTP request failed: HTTP 500: ");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace ai
