/*
 * Checks WebFetchTool end to end against a loopback HTTP server and a fake resolver. It covers
 * input errors, HTML-to-text conversion, redirect limits, checking each hop's address, size and
 * time limits, and pinning connections to checked addresses. It also checks the address guard and
 * the text truncation the tool uses. Names under ".test" resolve through FakeResolver, and the
 * client's test connect map sends their addresses to loopback, so host checks see public addresses
 * while requests reach the fake server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/cancellation_token.h"
#include "testkit/fake_http_server.h"
#include "tools/web/web_address_guard.h"
#include "tools/web/web_fetch.h"

namespace tools {
namespace {

using platform::IpAddress;
using testkit::FakeHttpServer;
using testkit::FakeResponse;
using namespace std::chrono_literals;

// Dereferences the parse result, so only valid literals may be passed.
IpAddress ip(const char* text) { return *IpAddress::parse(text); }

std::string text_of(const ToolResult& result) {
    // Reads the first content item as text; a result without content throws.
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// A resolver with fixed answers that counts its calls; the names under ".test" stand
// for public hosts.
struct FakeResolver {
    // The counter is shared, so every copy of the resolver handed to a tool counts into the same
    // number this struct reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    platform::HostResolver resolver() const {
        return [calls = calls](const std::string& host)
                   -> std::expected<std::vector<IpAddress>, std::string> {
            ++*calls;
            if (host == "site.test") return std::vector{ip("203.0.113.10")};
            if (host == "two.test") return std::vector{ip("203.0.113.20"), ip("203.0.113.21")};
            // One public and one loopback answer, so one private address among several must refuse
            // the host.
            if (host == "multi.test") return std::vector{ip("198.51.100.1"), ip("127.0.0.1")};
            if (host == "v6.test") return std::vector{ip("::ffff:10.0.0.1")};
            if (host == "empty.test") return std::vector<IpAddress>{};
            return std::unexpected("no such host");
        };
    }
};

class WebFetchTest : public ::testing::Test {
protected:
    WebFetchTest() {
        web_fetch::Seams seams;
        seams.resolver = names.resolver();
        // The fake public addresses reach the loopback server; 203.0.113.20 reaches a
        // loopback address where nothing listens.
        seams.client_options.test_connect_map = {{ip("203.0.113.10"), ip("127.0.0.1")},
                                                 {ip("203.0.113.20"), ip("127.0.0.2")},
                                                 {ip("203.0.113.21"), ip("127.0.0.1")}};
        tool = std::make_unique<WebFetchTool>(std::move(seams));
    }

    // The host goes through the fake resolver and the connect map, but the Host header and URL
    // keep the name and the server's port.
    std::string url(const std::string& path, const char* host = "site.test") const {
        return "http://" + std::string(host) + ":" + std::to_string(server.port()) + path;
    }

    ToolResult fetch(nlohmann::json input) const { return tool->execute(std::move(input), nullptr, {}); }
    ToolResult fetch(const std::string& target) const { return fetch(nlohmann::json{{"url", target}}); }

    FakeResolver names;
    FakeHttpServer server;
    std::unique_ptr<WebFetchTool> tool;
};

TEST_F(WebFetchTest, RefusesBadInput) {
    // A non-string url counts as missing. An empty string fails URL parsing. Any scheme other than
    // http and https is refused.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), "WF_INVALID_URL: Missing required parameter: url"},
        {{{"url", 42}}, "WF_INVALID_URL: Missing required parameter: url"},
        {{{"url", ""}}, "WF_INVALID_URL: Invalid URL: relative URL without a base"},
        {{{"url", "ftp://site.test/x"}}, "WF_INVALID_URL: Unsupported URL scheme: ftp"},
        {{{"url", "mailto:a@b"}}, "WF_INVALID_URL: Unsupported URL scheme: mailto"},
    };
    for (const auto& [input, expected] : cases) {
        ToolResult result = fetch(input);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(text_of(result), expected) << input;
    }
}

TEST_F(WebFetchTest, FetchesHtmlAsText) {
    server.on("GET", "/page",
              FakeResponse{200, {{"Content-Type", "Text/HTML; charset=ISO-8859-1"}},
                           "<title>T</title><p>caf\xE9</p><script>x</script>"});
    // The scheme and host are lower-cased in the reported URL. The content type is lower-cased and
    // loses its parameters. The declared charset is not applied: the lone byte 0xE9 becomes
    // U+FFFD. Title and paragraph text are joined with a space, and the script is dropped.
    ToolResult result = fetch(nlohmann::json{{"url", "HTTP://Site.Test:" + std::to_string(server.port()) + "/page"}});
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(text_of(result), "URL: " + url("/page") +
                                   "\nStatus: 200\nContent-Type: text/html\nDownloaded: 45B\n\n"
                                   "T caf\xEF\xBF\xBD");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "kestrune-tools/web-fetch");
    EXPECT_EQ(requests[0].header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(requests[0].header("Host"), "site.test:" + std::to_string(server.port()));
}

TEST_F(WebFetchTest, ConvertsOnlyHtmlAndXhtml) {
    // Only HTML and XHTML bodies are converted to text. XML and JSON come back raw.
    const std::pair<std::string, std::string> cases[] = {
        {"application/xml", "<p>x</p>"},
        {"text/xml", "<p>x</p>"},
        {"application/json", "<p>x</p>"},
        {"application/xhtml+xml", "x"},
    };
    for (const auto& [type, text] : cases) {
        server.on("GET", "/typed", FakeResponse{200, {{"Content-Type", type}}, "<p>x</p>"});
        ToolResult result = fetch(url("/typed"));
        EXPECT_TRUE(text_of(result).ends_with("\n\n" + text)) << type << ": " << text_of(result);
    }
    server.on("GET", "/png", FakeResponse{200, {{"Content-Type", "image/png"}}, "x"});
    EXPECT_EQ(text_of(fetch(url("/png"))), "WF_UNSUPPORTED_TYPE: Unsupported content-type: image/png");
    server.on("GET", "/empty", FakeResponse{200, {{"Content-Type", "text/html"}}, "<style>a</style>"});
    // A page whose only content is a style element gives "(empty content)", while Downloaded still
    // counts all 16 bytes.
    EXPECT_TRUE(text_of(fetch(url("/empty"))).ends_with("Downloaded: 16B\n\n(empty content)"));
}

TEST_F(WebFetchTest, FollowsFiveRedirectsAndRefusesTheSixth) {
    // hop0 sends a relative Location and the others absolute ones. hop3 answers 304 with a
    // Location and is still followed, so five redirects reach hop5.
    for (int i = 0; i < 6; ++i) {
        std::string next = i == 0 ? "/hop1" : url("/hop" + std::to_string(i + 1));
        server.on("GET", "/hop" + std::to_string(i), FakeResponse{i == 3 ? 304 : 302, {{"Location", next}}, ""});
    }
    server.on("GET", "/hop5", FakeResponse{200, {}, "done"});
    ToolResult five = fetch(url("/hop0"));
    EXPECT_FALSE(five.is_error) << text_of(five);
    EXPECT_TRUE(text_of(five).starts_with("URL: " + url("/hop5") + "\n"));
    // hop5 now redirects again, making a sixth redirect, which is refused.
    server.on("GET", "/hop5", FakeResponse{307, {{"Location", "/hop5"}}, ""});
    EXPECT_EQ(text_of(fetch(url("/hop0"))), "WF_TOO_MANY_REDIRECTS: Too many redirects (>5)");
}

TEST_F(WebFetchTest, GuardsEveryHop) {
    // The guard runs on each redirect target, not only the first URL. An ftp target fails as a
    // network error, not a URL error. A Location with non-ASCII bytes is treated as absent.
    const std::pair<std::string, std::string> cases[] = {
        {"http://10.0.0.1/", "WF_BLOCKED: Private/reserved IP is not allowed: 10.0.0.1"},
        {"http://db.internal/", "WF_BLOCKED: Local/private hostname is not allowed: db.internal"},
        {"http://multi.test/", "WF_BLOCKED: Resolved IP is private/reserved: multi.test -> 127.0.0.1"},
        {"ftp://site.test/", "WF_NETWORK_ERROR: Request failed: "},
        {"http://empty.test/", "WF_NETWORK_ERROR: Request failed: no address found for empty.test"},
        {"", "WF_REDIRECT: Redirect (302) without Location header"},
        {"/caf\xC3\xA9", "WF_REDIRECT: Redirect (302) without Location header"},
        {"http://[::1", "WF_REDIRECT: Invalid redirect URL: http://[::1"},
    };
    for (const auto& [location, expected] : cases) {
        FakeResponse redirect{302, {}, ""};
        if (!location.empty()) redirect.headers = {{"Location", location}};
        server.on("GET", "/away", redirect);
        EXPECT_TRUE(text_of(fetch(url("/away"))).starts_with(expected)) << location;
    }
}

TEST_F(WebFetchTest, ChecksSizeBeforeStatus) {
    server.on("GET", "/missing-small", FakeResponse{404, {}, "gone"});
    // A small error body gives the HTTP status error.
    EXPECT_EQ(text_of(fetch(url("/missing-small"))), "WF_HTTP_ERROR: HTTP 404 for " + url("/missing-small"));
    server.on("GET", "/missing-big", FakeResponse{404, {}, std::string(5000, 'x')});
    // A limit of 10 is raised to 1KB, and a declared length over it is refused before the status
    // is looked at.
    EXPECT_EQ(text_of(fetch(nlohmann::json{{"url", url("/missing-big")}, {"max_download_bytes", 10}})),
              "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 4KB > 1KB");
}

TEST_F(WebFetchTest, LimitsTheBodyWhileReading) {
    FakeResponse exact;
    exact.chunks = {std::string(1000, 'a'), std::string(24, 'b')};
    server.on("GET", "/exact", exact);
    // Exactly 1024 bytes fit. One byte more fails even with a limit of 0, which is also raised to
    // 1KB.
    ToolResult fits = fetch(nlohmann::json{{"url", url("/exact")}, {"max_download_bytes", 1024}});
    EXPECT_TRUE(text_of(fits).find("Downloaded: 1KB\n") != std::string::npos) << text_of(fits);
    FakeResponse over = exact;
    over.chunks.push_back("c");
    server.on("GET", "/over", over);
    EXPECT_EQ(text_of(fetch(nlohmann::json{{"url", url("/over")}, {"max_download_bytes", 0}})),
              "WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: 1KB > 1KB");
    FakeResponse cut = exact;
    cut.cut_after_chunks = 1;
    server.on("GET", "/cut", cut);
    // A body cut off mid-stream is reported under the content-too-large code with a stream error.
    EXPECT_TRUE(text_of(fetch(url("/cut"))).starts_with("WF_CONTENT_TOO_LARGE: Stream error: "));
}

TEST_F(WebFetchTest, PinsTheConnectionToTheAcceptedAddresses) {
    // two.test resolves to two addresses: the first one refuses the connection, so
    // the page can only come through the second, which the guard also accepted.
    server.on("GET", "/", FakeResponse{200, {}, "pinned"});
    ToolResult result = fetch(url("/", "two.test"));
    EXPECT_TRUE(text_of(result).ends_with("\n\npinned")) << text_of(result);
    // The connection uses the addresses from the single check, without a second lookup.
    EXPECT_EQ(*names.calls, 1);
}

TEST_F(WebFetchTest, TimesOut) {
    FakeResponse slow{200, {}, "late"};
    slow.stall_before_head = true;
    server.on("GET", "/slow", slow);
    EXPECT_EQ(text_of(fetch(nlohmann::json{{"url", url("/slow")}, {"timeout_ms", 200}})),
              "WF_TIMEOUT: Request timed out after 200ms");
    server.release_stalls();
    // Freeing the stalled handler lets the server move on before the next requests.
    const int lookups = *names.calls;
    // With no time at all, refusals found without waiting still come first.
    const std::pair<std::string, std::string> instant[] = {
        {"http://localhost/", "WF_BLOCKED: Local/private hostname is not allowed: localhost"},
        {"http://[::1]/", "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1"},
        {url("/"), "WF_TIMEOUT: Request timed out after 0ms"},
        {"http://192.0.2.1/", "WF_TIMEOUT: Request timed out after 0ms"},
    };
    for (const auto& [target, expected] : instant)
        EXPECT_EQ(text_of(fetch(nlohmann::json{{"url", target}, {"timeout_ms", 0}})), expected);
    EXPECT_EQ(*names.calls, lookups);
}

TEST_F(WebFetchTest, HugeTimeoutsMeanNoTimeLimit) {
    server.on("GET", "/page", FakeResponse{200, {{"Content-Type", "text/plain"}}, "hi"});
    // Timeouts up to the uint64 maximum mean no limit, and the request simply completes.
    const std::uint64_t timeouts[] = {9223372036855u, 10000000000000u, 9223372036854775807u,
                                      18446744073709551615u};
    for (const std::uint64_t timeout_ms : timeouts) {
        const ToolResult result = fetch(nlohmann::json{{"url", url("/page")}, {"timeout_ms", timeout_ms}});
        EXPECT_FALSE(result.is_error) << timeout_ms << ": " << text_of(result);
    }
}

TEST_F(WebFetchTest, RacesASlowLookupAgainstTheDeadline) {
    auto release = std::make_shared<platform::CancellationToken>();
    web_fetch::Seams seams;
    // The lookup blocks until the token is cancelled, so only the 100ms deadline can end the
    // fetch. The final cancel releases the blocked resolver.
    seams.resolver = [release](const std::string&) -> std::expected<std::vector<IpAddress>, std::string> {
        release->wait();
        return std::unexpected("released");
    };
    WebFetchTool slow_names(std::move(seams));
    ToolResult result = slow_names.execute({{"url", "http://slow.test/"}, {"timeout_ms", 100}}, nullptr, {});
    EXPECT_EQ(text_of(result), "WF_TIMEOUT: Request timed out after 100ms");
    release->cancel();
}

TEST(WebAddressGuardTest, JudgesHostsByNameLiteralAndLookup) {
    FakeResolver names;
    platform::CancellationToken token;
    auto judge = [&](const std::string& target) -> std::string {
        auto url = platform::Url::parse(target);
        if (!url) return "unparsed: " + url.error();
        auto verdict = web_fetch::validate_host(*url, names.resolver(),
                                                std::chrono::steady_clock::now() + 5s, token);
        return verdict ? "accepted" : verdict.error().message;
    };
    // Names are refused by suffix and case, ignoring a trailing dot. Hex and plain-integer IPv4
    // forms are read as 127.0.0.1. IPv6 literals are reported as resolved addresses.
    // "localhost.example.test" is not refused by name, and a lookup with no addresses passes here.
    const std::pair<const char*, const char*> cases[] = {
        {"http://localhost/", "Local/private hostname is not allowed: localhost"},
        {"http://localhost./", "Local/private hostname is not allowed: localhost"},
        {"http://LOCALHOST/", "Local/private hostname is not allowed: localhost"},
        {"http://a.localhost/", "Local/private hostname is not allowed: a.localhost"},
        {"http://printer.local/", "Local/private hostname is not allowed: printer.local"},
        {"http://db.internal/", "Local/private hostname is not allowed: db.internal"},
        {"http://0x7f.0.0.1/", "Private/reserved IP is not allowed: 127.0.0.1"},
        {"http://2130706433/", "Private/reserved IP is not allowed: 127.0.0.1"},
        {"http://[::1]/", "Resolved IP is private/reserved: [::1] -> ::1"},
        {"http://[fd00::1]/", "Resolved IP is private/reserved: [fd00::1] -> fd00::1"},
        {"http://[fe80::1]/", "Resolved IP is private/reserved: [fe80::1] -> fe80::1"},
        {"http://[fec0::1]/", "Resolved IP is private/reserved: [fec0::1] -> fec0::1"},
        {"http://[::ffff:127.0.0.1]/",
         "Resolved IP is private/reserved: [::ffff:7f00:1] -> ::ffff:127.0.0.1"},
        {"http://[64:ff9b::a00:1]/", "Resolved IP is private/reserved: [64:ff9b::a00:1] -> 64:ff9b::a00:1"},
        {"http://v6.test/", "Resolved IP is private/reserved: v6.test -> ::ffff:10.0.0.1"},
        {"http://multi.test/", "Resolved IP is private/reserved: multi.test -> 127.0.0.1"},
        {"http://nowhere.test/", "DNS lookup failed for nowhere.test: no such host"},
        {"http://localhost.example.test/", "DNS lookup failed for localhost.example.test: no such host"},
        {"http://[2001:db8::1]/", "accepted"},
        {"http://site.test./", "accepted"},
        {"http://empty.test/", "accepted"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(judge(target), expected) << target;
    const int lookups = *names.calls;
    // Public IPv4 literals are accepted without a lookup, so the call count stays put.
    for (const char* passing : {"http://100.128.0.1/", "http://172.32.0.1/", "http://11.0.0.1/",
                                "http://192.0.2.1/"}) {
        EXPECT_EQ(judge(passing), "accepted") << passing;
    }
    EXPECT_EQ(*names.calls, lookups);
}

TEST(WebAddressGuardTest, RefusesPrivateAndReservedRanges) {
    // The list includes the edges of the refused IPv4 blocks, private addresses inside IPv6
    // wrappers (IPv4-mapped, IPv4-compatible, NAT64 and 6to4), and IPv6 multicast, unique-local,
    // link-local and site-local ranges.
    for (const char* refused :
         {"10.0.0.1", "127.0.0.1", "0.0.0.0", "169.254.1.1", "172.16.0.1", "172.31.255.255",
          "192.168.1.1", "100.64.0.1", "100.127.0.1", "224.0.0.1", "255.255.255.255", "::", "::1",
          "ff02::1", "fc00::1", "fdff::1", "fe80::1", "febf::1", "fec0::1", "::ffff:192.168.0.1",
          "::10.0.0.1", "64:ff9b::7f00:1", "2002:a00:1::"}) {
        EXPECT_TRUE(web_fetch::is_private_or_reserved(ip(refused))) << refused;
    }
    // The neighbours just outside those blocks pass, as do the same IPv6 wrappers holding a public
    // address.
    for (const char* passing : {"100.63.0.1", "100.128.0.1", "172.32.0.1", "11.0.0.1", "192.0.2.1",
                                "2001:db8::1", "::ffff:8.8.8.8", "2002:808:808::", "fbff::1"}) {
        EXPECT_FALSE(web_fetch::is_private_or_reserved(ip(passing))) << passing;
    }
}

TEST(WebFetchTextTest, TruncatesAtALineFeedOrACharacterBoundary) {
    std::string plain(5000, 'x');
    // Text that exactly fills the limit is returned unchanged, without a note.
    EXPECT_EQ(web_fetch::truncate_text(plain.substr(0, 1024), 1024), plain.substr(0, 1024));
    EXPECT_EQ(web_fetch::truncate_text(plain, 1024),
              plain.substr(0, 1024) + "\n\n[Truncated: showing 1KB of 4KB]");
    std::string late = plain;
    // A newline near the end of the budget becomes the cut point, and the note reports 900B.
    late[900] = '\n';
    EXPECT_EQ(web_fetch::truncate_text(late, 1024),
              plain.substr(0, 900) + "\n\n[Truncated: showing 900B of 4KB]");
    std::string early = plain;
    early[700] = '\n';
    // A newline far before the limit is ignored, and the cut stays at 1KB.
    EXPECT_TRUE(web_fetch::truncate_text(early, 1024).ends_with("showing 1KB of 4KB]"));
    // The two-byte character would cross the 1024-byte limit, so it is dropped whole and 1023
    // bytes are kept.
    std::string wide = std::string(1023, 'x') + "\xC3\xA9" + plain;
    EXPECT_TRUE(web_fetch::truncate_text(wide, 1024).starts_with(std::string(1023, 'x') + "\n\n"));
}

}  // namespace
}  // namespace tools
