/*
 * Exercises the package index probe against a scripted loopback HTTP server that records every
 * request it receives. A probe of one index fetches the simple pages of pip, packaging and
 * setuptools, follows the first distribution link on each page with a small ranged request, and
 * reports time to first byte, total time, a download signal, the HTTP status and a failure class.
 * Further tests cover the link finder, the status and transport-error classifiers, probing several
 * indexes together, and how an outcome is folded into a stored health record.
 */
#include "tools/python/package_index_probe.h"

#include <gtest/gtest.h>

#include "testkit/fake_http_server.h"
#include "testkit/self_signed_certificate.h"

namespace tools::python {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Wraps a body in a 200 text/html response, the shape of an index page that the probe parses for
// links.
FakeResponse page(std::string body) {
    return {200, {{"Content-Type", "text/html"}}, std::move(body)};
}

// Builds a candidate whose index URL is a path on the given fake server; only that URL differs
// between the tests that use it.
PackageIndexCandidate index_at(const FakeHttpServer& server, const std::string& path) {
    return {"test", server.url() + path, "here", 0};
}

TEST(PackageIndexProbeTest, FetchedPagesGiveTheIndexTimesAndDownloadSignal) {
    FakeHttpServer server;
    // Relative to /a/simple/pip/ this href resolves to /a/files/pip.whl, and request 1 shows that
    // the #sha256 fragment is not sent as part of the target.
    server.on("GET", "/a/simple/pip/", page("<a href='../../files/pip.whl#sha256=ab'>pip</a>"));
    // A 500 on one project page does not fail the whole index: the outcome below still has no
    // failure class and status 200.
    server.on("GET", "/a/simple/packaging/", FakeResponse{500});
    server.on("GET", "/a/simple/setuptools/",
              page("<a href=\"setuptools.tar.gz\">no file here</a>"));
    // 206 Partial Content answers the ranged read of the first 64 bytes that is asserted below.
    server.on("GET", "/a/files/pip.whl", FakeResponse{206, {}, "PK"});
    server.on("GET", "/a/simple/setuptools/setuptools.tar.gz", FakeResponse{416});

    const ProbeClient client{platform::HttpClient{}, std::nullopt};
    const ProbeOutcome outcome = probe_single_index_sync(client, index_at(server, "/a/simple"));
    EXPECT_EQ(outcome.failure_class, std::nullopt);
    EXPECT_EQ(outcome.http_status, 200);
    // All three timings are present once at least one page succeeded and one file answered its
    // ranged read.
    EXPECT_TRUE(outcome.ttfb_ms && outcome.total_ms && outcome.download_signal_ms);
    EXPECT_LE(*outcome.ttfb_ms, *outcome.total_ms);

    const auto requests = server.requests();
    // Three pages plus one download for each page that carries a distribution link; the 500 page
    // has none. The wheel being request 1 shows each download follows its own page before the next
    // page is fetched: pip page, wheel, packaging page, setuptools page, tarball.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].target, "/a/files/pip.whl");
    EXPECT_EQ(requests[1].header("Range"), "bytes=0-63");
    // Page fetches carry neither a Range nor a User-Agent header.
    EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(requests[4].target, "/a/simple/setuptools/setuptools.tar.gz");
}

TEST(PackageIndexProbeTest, WholeIndexOutcomes) {
    FakeHttpServer server;
    // Five index roots, each answering all three project pages alike: 404, an HTML page without
    // links, a page linking to an absolute /f/ file, 429, or a 301 redirect to the plain root.
    for (const char* project : {"pip", "packaging", "setuptools"}) {
        const std::string name(project);
        server.on("GET", "/missing/simple/" + name + "/", FakeResponse{404});
        server.on("GET", "/plain/simple/" + name + "/", page("no links"));
        server.on("GET", "/ranged/simple/" + name + "/", page("<a href=\"/f/" + name + ".zip\">"));
        server.on("GET", "/limited/simple/" + name + "/", FakeResponse{429});
        server.on("GET", "/moved/simple/" + name + "/",
                  FakeResponse{301, {{"Location", "/plain/simple/" + name + "/"}}});
    }
    // The ranged root's file links answer with 416 or 200, and together they still yield a
    // download signal.
    server.on("GET", "/f/pip.zip", FakeResponse{416});
    server.on("GET", "/f/packaging.zip", FakeResponse{200});
    server.on("GET", "/f/setuptools.zip", FakeResponse{416});

    struct Case {
        std::string url;
        std::optional<std::string> failure_class;
        std::optional<std::uint16_t> http_status;
        bool times;
        bool download_signal;
    };
    // The limited and plain URLs end with one and two slashes, yet both reach the routes
    // registered above. The moved root is followed to the plain pages, so it reports 200 with
    // times but no download signal; a loopback port with no listener fails as connect with no
    // status.
    const Case cases[] = {
        {server.url() + "/missing/simple", "not-found", 404, false, false},
        {server.url() + "/limited/simple/", "rate-limit", 429, false, false},
        {server.url() + "/plain/simple//", std::nullopt, 200, true, false},
        {server.url() + "/moved/simple", std::nullopt, 200, true, false},
        {server.url() + "/ranged/simple", std::nullopt, 200, true, true},
        {"http://127.0.0.1:1/simple", "connect", std::nullopt, false, false},
    };
    const ProbeClient client{platform::HttpClient{}, std::nullopt};
    for (const auto& c : cases) {
        const ProbeOutcome outcome = probe_single_index_sync(client, {"test", c.url, "", 0});
        EXPECT_EQ(outcome.failure_class, c.failure_class) << c.url;
        EXPECT_EQ(outcome.http_status, c.http_status) << c.url;
        EXPECT_EQ(outcome.ttfb_ms.has_value(), c.times) << c.url;
        EXPECT_EQ(outcome.total_ms.has_value(), c.times) << c.url;
        EXPECT_EQ(outcome.download_signal_ms.has_value(), c.download_signal) << c.url;
    }
}

TEST(PackageIndexProbeTest, ConcurrentProbesOverlapAndKeepCandidateOrder) {
    FakeHttpServer first;
    FakeHttpServer second;
    // Every page served by the first server is held before its response head until release_stalls
    // is called.
    FakeResponse stalled = page("ok");
    stalled.stall_before_head = true;
    for (const char* project : {"pip", "packaging", "setuptools"}) {
        first.on("GET", "/simple/" + std::string(project) + "/", stalled);
        // The second server fails packaging and setuptools with 503.
        second.on("GET", "/simple/" + std::string(project) + "/", FakeResponse{503});
    }
    // Registered after the loop, this route replaces the 503 for pip, so the second server also
    // holds one page and that page alone answers 200.
    second.on("GET", "/simple/pip/", stalled);
    const std::vector<PackageIndexCandidate> candidates = {
        {"first", first.url() + "/simple", "", 0}, {"second", second.url() + "/simple", "", 1}};
    std::jthread release([&] {
        // Both indexes hold a request at once only when they are probed together.
        const bool both = first.wait_until_stalled(std::chrono::seconds(3)) &&
                          second.wait_until_stalled(std::chrono::seconds(3));
        // If a wait times out the expectation fails, but the stalls are still released so the
        // probes, and the test, can finish.
        EXPECT_TRUE(both);
        first.release_stalls();
        second.release_stalls();
    });
    const ProbeClient client{platform::HttpClient{}, std::nullopt};
    // With the third argument true the probes overlap, as the release thread needs; outcomes come
    // back as id and outcome pairs in candidate order.
    const auto outcomes = probe_public_indexes_outcomes(client, candidates, true);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].first, "first");
    EXPECT_EQ(outcomes[0].second.failure_class, std::nullopt);
    EXPECT_EQ(outcomes[1].first, "second");
    EXPECT_EQ(outcomes[1].second.failure_class, std::nullopt);
    // One good page out of three is enough for status 200 and no failure class.
    EXPECT_EQ(outcomes[1].second.http_status, 200);
}

TEST(PackageIndexProbeTest, TransportFailuresByStageAndText) {
    using Kind = platform::HttpError::Kind;
    struct Case {
        platform::HttpError error;
        const char* failure_class;
    };
    // Timeouts classify as timeout whatever their text. Among failures, resolver wording gives
    // dns, certificate wording gives tls and a failed connect gives connect; the reset case
    // mentions ssl yet, with its last flag false, falls to network, as does a cancellation.
    const Case cases[] = {
        {{Kind::TimedOut, "timed out: Connection timed out after 1500 milliseconds", 0, true},
         "timeout"},
        {{Kind::TimedOut, "timed out reading the response"}, "timeout"},
        {{Kind::Failed, "dns error: Could not resolve host: x", 0, true}, "dns"},
        {{Kind::Failed, "Name or service not known", 0, true}, "dns"},
        {{Kind::Failed, "SSL certificate problem: unable to get local issuer", 0, true}, "tls"},
        {{Kind::Failed, "connection error: Failed to connect", 0, true}, "connect"},
        {{Kind::Failed, "connection reset: ssl read failed", 0, false}, "network"},
        {{Kind::Cancelled, "request cancelled"}, "network"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_transport_error(c.error), c.failure_class) << c.error.message;

    testkit::SelfSignedCertificate certificate;
    FakeHttpServer untrusted(certificate);
    // Trusting one other certificate rather than the system store keeps the handshake
    // within the probes' 1.5-second connect limit on a busy machine.
    testkit::SelfSignedCertificate other;
    const ProbeClient client{
        platform::HttpClient{platform::HttpClientOptions{.ca_file = other.certificate_path()}},
        std::nullopt};
    // The server's certificate is signed by neither trusted file, so the handshake fails and the
    // probe reports tls.
    EXPECT_EQ(probe_single_index_sync(client, index_at(untrusted, "/simple")).failure_class, "tls");
}

TEST(PackageIndexProbeTest, FindsTheFirstDistributionLink) {
    // The first href naming a lowercase .whl or .tar.gz file wins, even when a query follows, and
    // later links such as y.zip are ignored; a.txt is skipped. Single or double quotes are both
    // read, the fragment, query and entities come back untouched, and uppercase A HREF markup or a
    // .WHL ending is not matched.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<a href="a.txt">x</a><a href='../../packages/x.whl#sha256=AB'>x</a><a href="y.zip">)",
         "../../packages/x.whl#sha256=AB"},
        {R"(<a href="p-1.0.tar.gz?x=1&amp;y">)", "p-1.0.tar.gz?x=1&amp;y"},
        {R"(<A HREF="x.whl">)", std::nullopt},
        {R"(<a href="x.WHL">)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [page_text, href] : cases)
        EXPECT_EQ(first_distribution_href(page_text), href) << page_text;
}

TEST(PackageIndexProbeTest, StatusClasses) {
    // 404 and 429 have their own classes, 500 through 599 are server errors, and any other status,
    // a redirect included, is plain http.
    const std::pair<int, const char*> cases[] = {{404, "not-found"}, {429, "rate-limit"},
                                                 {500, "server"},    {599, "server"},
                                                 {403, "http"},      {301, "http"}};
    for (const auto& [status, failure_class] : cases)
        EXPECT_EQ(classify_http_failure(status), failure_class);
}

// Probe failures leave consecutive_failures at 3 and only a successful probe resets it, so counted
// failures come from recorded command results, as in the selection tests.
TEST(PackageIndexProbeTest, AppliedOutcomesKeepTheFailureCountUntilASuccess) {
    SourceHealthRecord record{.id = "pypi", .index_url = "u", .region_hint = "g", .priority = 3};
    record.consecutive_failures = 3;
    record.last_total_ms = 80;
    record.last_success_at = 5;

    // Outcome fields in order: time to first byte, total time, download signal, failure class,
    // HTTP status.
    apply_probe_outcome(record, {std::nullopt, std::nullopt, std::nullopt, "not-found", 404}, 100);
    // A failure that carries an HTTP status is an http-error; the next call, with no status, is a
    // network-error.
    EXPECT_EQ(record.last_probe_status, "http-error");
    EXPECT_EQ(record.last_failure_class, "not-found");
    EXPECT_EQ(record.last_failure_at, 100u);
    // A failure clears the last total time but keeps the time of the last success.
    EXPECT_EQ(record.last_total_ms, std::nullopt);
    EXPECT_EQ(record.last_success_at, 5u);
    EXPECT_EQ(record.consecutive_failures, 3u);

    apply_probe_outcome(record, {std::nullopt, std::nullopt, std::nullopt, "timeout", std::nullopt},
                        101);
    EXPECT_EQ(record.last_probe_status, "network-error");
    EXPECT_EQ(record.consecutive_failures, 3u);

    apply_probe_outcome(record, {10, 20, std::nullopt, std::nullopt, 200}, 102);
    EXPECT_EQ(record.last_probe_status, "success");
    EXPECT_EQ(record.last_failure_class, std::nullopt);
    EXPECT_EQ(record.last_success_at, 102u);
    // Success clears the failure class yet keeps the time of the last failure.
    EXPECT_EQ(record.last_failure_at, 101u);
    EXPECT_EQ(record.last_total_ms, 20u);
    EXPECT_EQ(record.consecutive_failures, 0u);
}

}  // namespace
}  // namespace tools::python
