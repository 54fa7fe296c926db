/*
 * Measures how well each package index answers. For every candidate it fetches the simple-index
 * page of each probe project, times the first byte and the full body, and times a 64-byte ranged
 * request for the first distribution file the page links to. summarize folds the page results into
 * one ProbeOutcome per candidate, either one candidate after another or with one thread per
 * candidate. Failures become short class strings such as "timeout", "dns" or "server", and
 * apply_probe_outcome stores them with the timings into a SourceHealthRecord.
 */
#include "tools/python/package_index_probe.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <variant>

#include "platform/body_text.h"
#include "platform/regex.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace tools::python {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The connect limit is well below the request limit, so a host that cannot be reached gives up
// sooner than one that is slow to answer.
constexpr auto kConnectTimeout = 1500ms;
constexpr auto kRequestTimeout = 4s;
// Far above any simple-index page probed; a larger one fails as a network error.
constexpr std::uint64_t kMaxPageBytes = std::uint64_t{4} << 20;

// Clamped at 0 so the unsigned result cannot wrap.
std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

platform::HttpRequest probe_request(std::string url) {
    platform::HttpRequest request;
    request.url = std::move(url);
    request.timeout = kRequestTimeout;
    request.connect_timeout = kConnectTimeout;
    request.follow_redirects = true;  // as HTTP clients do by default, at most 10
    request.max_body_bytes = kMaxPageBytes;
    return request;
}

// One failed page: its class, and its status when the server answered.
struct PageFailure {
    // A class from classify_http_failure or classify_transport_error.
    std::string failure_class;
    std::optional<std::uint16_t> http_status;
};

// Milliseconds until a 2xx head answers a request for the first 64 bytes of the
// distribution file that `page` links to first; none otherwise. The body is not read.
std::optional<std::uint64_t> download_signal(const ProbeClient& client, const std::string& page_url,
                                             std::string_view page) {
    // No distribution link, an unparseable page URL or an href that cannot be joined each give
    // none, which leaves the field empty for that page.
    const auto href = first_distribution_href(page);
    if (!href) return std::nullopt;
    const auto base = platform::Url::parse(page_url);
    if (!base) return std::nullopt;
    // join resolves relative links against the page URL, so "../../packages/x.whl" becomes an
    // absolute file URL.
    const auto file = base->join(*href);
    if (!file) return std::nullopt;
    platform::HttpRequest request = probe_request(file->href());
    // is_success accepts 206 as well as 200, so a server that ignores the Range header still
    // counts.
    request.headers.set("Range", "bytes=0-63");
    const auto start = Clock::now();
    const auto response = client.http.send(request, client.cancel);
    // A failed file request never fails the page; it only leaves the download signal empty.
    if (!response || !is_success(response->status())) return std::nullopt;
    return elapsed_ms(start);
}

// A fetched page's outcome, or why it failed.
std::variant<ProbeOutcome, PageFailure> probe_page(const ProbeClient& client,
                                                   const std::string& page_url) {
    const auto start = Clock::now();
    auto response = client.http.send(probe_request(page_url), client.cancel);
    if (!response) return PageFailure{classify_transport_error(response.error()), std::nullopt};
    // Time to first byte is taken once the status and headers have arrived, before the body is
    // read.
    const std::uint64_t ttfb = elapsed_ms(start);
    const int status = response->status();
    // A 503, for example, gives PageFailure{"server", 503}. The status is kept so
    // apply_probe_outcome can tell an answered failure from a network one.
    if (!is_success(status))
        return PageFailure{classify_http_failure(status), static_cast<std::uint16_t>(status)};
    auto body = response->read_body();
    // A body that fails to arrive is classified as a transport error with no status, even though
    // the headers came back.
    if (!body) return PageFailure{classify_transport_error(body.error().error), std::nullopt};
    const std::uint64_t total = elapsed_ms(start);
    const std::string text =
        platform::decode_body_text(*body, response->headers().get("Content-Type"));
    ProbeOutcome page;
    page.ttfb_ms = ttfb;
    page.total_ms = total;
    // Taken after total_ms, so the file request's time is not part of the page total.
    page.download_signal_ms = download_signal(client, page_url, text);
    page.http_status = static_cast<std::uint16_t>(status);
    return page;
}

// Absent values count as 0, and the sum saturates at the uint64 maximum instead of wrapping. The
// list is never empty here, because summarize returns before calling this when no page succeeded.
std::uint64_t mean(const std::vector<ProbeOutcome>& pages,
                   std::optional<std::uint64_t> ProbeOutcome::*field) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    for (const auto& page : pages) {
        const std::uint64_t value = (page.*field).value_or(0);
        sum = sum > kMax - value ? kMax : sum + value;
    }
    // Integer division: first-byte times of 100, 200 and 301 ms give 601 / 3 = 200.
    return sum / pages.size();
}

ProbeOutcome summarize(const std::vector<ProbeOutcome>& pages,
                       const std::vector<PageFailure>& failures) {
    ProbeOutcome outcome;
    // With no successful page, the first failure in project order supplies the class and status.
    // With no failures either, the outcome is empty, and apply_probe_outcome treats it as a
    // success.
    if (pages.empty()) {
        if (!failures.empty()) {
            outcome.failure_class = failures.front().failure_class;
            outcome.http_status = failures.front().http_status;
        }
        return outcome;
    }
    outcome.ttfb_ms = mean(pages, &ProbeOutcome::ttfb_ms);
    outcome.total_ms = mean(pages, &ProbeOutcome::total_ms);
    // The download signal is the fastest across pages, not the mean; pages without one are
    // skipped.
    for (const auto& page : pages) {
        if (page.download_signal_ms &&
            (!outcome.download_signal_ms || *page.download_signal_ms < *outcome.download_signal_ms))
            outcome.download_signal_ms = page.download_signal_ms;
    }
    // One successful page is enough for no failure class to be set, even if other projects failed.
    outcome.http_status = pages.front().http_status;
    return outcome;
}

}  // namespace

ProbeOutcome probe_single_index_sync(const ProbeClient& client,
                                     const PackageIndexCandidate& candidate) {
    std::vector<ProbeOutcome> pages;
    std::vector<PageFailure> failures;
    // Pages are fetched one after another; a failed project does not stop the remaining ones.
    for (std::string_view project : kProbeTargetProjects) {
        const std::string page_url =
            platform::join_url(candidate.index_url, "/" + std::string(project) + "/");
        auto page = probe_page(client, page_url);
        if (auto* fetched = std::get_if<ProbeOutcome>(&page)) {
            pages.push_back(std::move(*fetched));
        } else {
            failures.push_back(std::move(std::get<PageFailure>(page)));
        }
    }
    return summarize(pages, failures);
}

std::vector<std::pair<std::string, ProbeOutcome>> probe_public_indexes_outcomes(
    const ProbeClient& client, const std::vector<PackageIndexCandidate>& candidates,
    bool concurrently) {
    std::vector<std::pair<std::string, ProbeOutcome>> outcomes;
    for (const auto& candidate : candidates) outcomes.emplace_back(candidate.id, ProbeOutcome{});
    if (!concurrently) {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            outcomes[i].second = probe_single_index_sync(client, candidates[i]);
        return outcomes;
    }
    {
        // Each thread writes only its own slot outcomes[i], which exists before any thread starts.
        // The jthreads join at the end of this block, before outcomes is returned.
        std::vector<std::jthread> probes;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            probes.emplace_back(
                [&, i] { outcomes[i].second = probe_single_index_sync(client, candidates[i]); });
        }
    }
    return outcomes;
}

std::optional<std::string> first_distribution_href(std::string_view page) {
    // Compiled once; if compilation fails, every call gives none.
    static const auto pattern =
        platform::Regex::compile(R"(href=["']([^"']+\.(?:whl|tar\.gz|zip)[^"']*)["'])");
    if (!pattern) return std::nullopt;
    const auto match = pattern->captures(page);
    if (!match || !match->group(1)) return std::nullopt;
    return std::string(*match->group(1));
}

std::string classify_http_failure(int status) {
    if (status == 404) return "not-found";
    if (status == 429) return "rate-limit";
    if (status >= 500 && status <= 599) return "server";
    return "http";
}

std::string classify_transport_error(const platform::HttpError& error) {
    // A timeout is classed before the connect check, so a timeout while connecting is "timeout",
    // not "connect".
    if (error.kind == platform::HttpError::Kind::TimedOut) return "timeout";
    if (!error.while_connecting) return "network";
    // Classification by lower-cased message text, so "DNS" and "dns" both match; a connect error
    // matching no word falls back to "connect".
    const std::string text = platform::to_lower(error.message);
    const auto holds = [&text](std::string_view word) {
        return text.find(word) != std::string::npos;
    };
    if (holds("dns") || holds("name or service not known")) return "dns";
    if (holds("certificate") || holds("tls") || holds("ssl")) return "tls";
    return "connect";
}

void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome,
                         std::uint64_t now) {
    // The timings are overwritten even on failure, so a failed probe clears the previous
    // latencies.
    record.last_http_status = outcome.http_status;
    record.last_ttfb_ms = outcome.ttfb_ms;
    record.last_total_ms = outcome.total_ms;
    record.last_download_signal_ms = outcome.download_signal_ms;
    if (!outcome.failure_class) {
        record.last_probe_status = "success";
        record.last_success_at = now;
        record.last_failure_class.reset();
        record.consecutive_failures = 0;
        return;
    }
    // A status of 400 or more means the server answered ("http-error"); no status means the
    // request never got an answer ("network-error"). On this path last_success_at and
    // consecutive_failures are left unchanged.
    const bool answered = outcome.http_status && *outcome.http_status >= 400;
    record.last_probe_status = answered ? "http-error" : "network-error";
    record.last_failure_at = now;
    record.last_failure_class = outcome.failure_class;
}

}  // namespace tools::python
