// Measuring package indexes: each candidate's simple-index pages of three well-known
// projects are fetched and timed, and the first bytes of one linked distribution
// file are asked for. One index's measurements make one ProbeOutcome, which is
// folded into its health record. Probing never fails: failures become classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancellation_token.h"
#include "platform/http.h"
#include "tools/python/package_index_files.h"

namespace tools::python {

// The result of probing one project page or one whole index. Times are whole
// milliseconds.
struct ProbeOutcome {
    std::optional<std::uint64_t> ttfb_ms;   // until the page's response head arrived
    std::optional<std::uint64_t> total_ms;  // until the page's body was read
    // From sending the ranged request for a distribution file until a 2xx head arrived.
    std::optional<std::uint64_t> download_signal_ms;
    std::optional<std::string> failure_class;  // present exactly when it failed
    std::optional<std::uint16_t> http_status;
    bool operator==(const ProbeOutcome&) const = default;
};

// The projects whose pages are probed, in order.
inline constexpr std::string_view kProbeTargetProjects[] = {"pip", "packaging", "setuptools"};

// The client and limits of one probe pass: 1.5 s to connect, 4 s per request, the
// usual client defaults otherwise (proxies from the environment, redirects followed,
// no extra headers).
// A token, when given, abandons the pass's requests.
struct ProbeClient {
    platform::HttpClient http;
    std::optional<platform::CancellationToken> cancel;
};

// Probes the three pages of `candidate` one after another. The index counts as
// reachable when any page was fetched: the outcome then has the pages' mean times,
// the fastest download signal and the first page's status; otherwise the class and
// status of the first failure.
ProbeOutcome probe_single_index_sync(const ProbeClient& client,
                                     const PackageIndexCandidate& candidate);

// (candidate id, outcome) for every candidate in candidate order: one after another,
// or all candidates at once (`concurrently`), each on its own thread.
std::vector<std::pair<std::string, ProbeOutcome>> probe_public_indexes_outcomes(
    const ProbeClient& client, const std::vector<PackageIndexCandidate>& candidates,
    bool concurrently);

// The first link in `page` to a .whl, .tar.gz or .zip file, as written.
std::optional<std::string> first_distribution_href(std::string_view page);

// "not-found" (404), "rate-limit" (429), "server" (5xx) or "http".
std::string classify_http_failure(int status);

// "timeout", "dns", "tls", "connect" (failures while connecting) or "network".
std::string classify_transport_error(const platform::HttpError& error);

// Folds `outcome` into `record` at time `now`: a success resets the failure count, a
// failure keeps it.
void apply_probe_outcome(SourceHealthRecord& record, const ProbeOutcome& outcome,
                         std::uint64_t now);

}  // namespace tools::python
