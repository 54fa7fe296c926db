/*
 * Runs one web_search call: execute reads and clamps the parameters, then builds a Search that
 * holds the shared client, the endpoints, a cancellation token and a single deadline, and calls
 * run. run asks the HTML results page first. When that page fails without timing out, or yields no
 * hits, run falls back to the Instant Answer API and records why in the run's notes. Both requests
 * go through get, which turns the time left before the deadline into the request's timeout, so the
 * second request only gets what the first one left. format_search_run renders a successful run;
 * failures become coded error results.
 */
#include "tools/web/web_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <nlohmann/json.hpp>

#include "platform/body_text.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "tools/framework/tool_params.h"
#include "tools/truncate.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t DEFAULT_MAX_RESULTS = 5;
constexpr std::size_t MAX_RESULTS = 20;
constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 12000;
// timeout_ms is clamped into [1000, 120000]; for example 500 becomes 1000 and 300000 becomes
// 120000.
constexpr std::uint64_t SHORTEST_TIMEOUT_MS = 1000;
constexpr std::uint64_t LONGEST_TIMEOUT_MS = 120000;
constexpr std::uint64_t MAX_REPLY_BYTES = 16ull * 1024 * 1024;
constexpr std::size_t MAX_OUTPUT_BYTES = 51200;
// When the last line feed of the cut output lies beyond this byte, the cut moves back to it. 40960
// is four fifths of 51200, so at most a fifth is given up to end on a whole line.
constexpr std::size_t KEEP_LINES_BEYOND = 40960;

// timed_out picks WS_TIMEOUT over WS_SEARCH_FAILED in execute and stops run from falling back;
// message is empty when get found the deadline already passed.
struct SearchFailure {
    bool timed_out = false;
    std::string message;
};

template <class T>
using SearchResultOr = std::expected<T, SearchFailure>;

// One call's search: both services before one deadline.
struct Search {
    // These are references, so a Search must not outlive the client, endpoints or token; execute
    // builds one on its stack for a single call.
    const platform::HttpClient& client;
    const web_search::Endpoints& endpoints;
    const platform::CancellationToken& cancel;
    // Shared by both services' requests and by their body reads.
    Clock::time_point deadline;

    SearchResultOr<web_search::SearchRun> run(const std::string& query, std::size_t max_results) const;
    SearchResultOr<std::vector<web_search::SearchResult>> results_page(const std::string& query,
                                                                       std::size_t max_results) const;
    SearchResultOr<std::vector<web_search::SearchResult>> instant_answer(const std::string& query,
                                                                         std::size_t max_results) const;
    // The body of a 2xx reply to GET `url`, with its Content-Type.
    struct Reply {
        std::string body;
        std::optional<std::string> content_type;
    };
    SearchResultOr<Reply> get(const std::string& url, std::string_view service) const;
};

// Only a TimedOut error counts as a timeout; every other kind becomes a plain failure carrying the
// error's message.
SearchFailure failure_of(const platform::HttpError& error) {
    return {error.kind == platform::HttpError::Kind::TimedOut, error.message};
}

SearchResultOr<Search::Reply> Search::get(const std::string& url, std::string_view service) const {
    // Rounding up makes 0.4 ms left into 1 ms rather than 0; when nothing is left, get fails as a
    // timeout without sending anything.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(SearchFailure{true, {}});
    platform::HttpRequest request;
    request.url = url;
    request.headers.set("User-Agent", "kestrune-tools/web-search");
    request.follow_redirects = true;
    request.timeout = left;  // never 0, which libcurl reads as no limit
    request.max_body_bytes = MAX_REPLY_BYTES;
    auto response = client.send(request, cancel);
    if (!response) return std::unexpected(failure_of(response.error()));
    const int status = response->status();
    // A non-2xx status is not a timeout, so run may still fall back; for example a 503 gives "DDG
    // HTML returned HTTP 503".
    if (status < 200 || status > 299)
        return std::unexpected(SearchFailure{false, fmt::format("{} returned HTTP {}", service, status)});
    // The body read is bounded by the same overall deadline, not by a fresh per-request allowance.
    auto body = response->read_body(deadline);
    if (!body) return std::unexpected(failure_of(body.error().error));
    std::optional<std::string> type;
    if (auto header = response->headers().get("content-type")) type = std::string(*header);
    return Reply{std::move(*body), std::move(type)};
}

SearchResultOr<std::vector<web_search::SearchResult>> Search::results_page(
    const std::string& query, std::size_t max_results) const {
    // Spaces become "+" and reserved bytes are escaped, so "c++ tips" is sent as
    // "?q=c%2B%2B+tips".
    auto reply = get(endpoints.results_page + "?q=" + web_search::urlencoding_encode(query), "DDG HTML");
    if (!reply) return std::unexpected(std::move(reply.error()));
    const std::string page = platform::decode_body_text(reply->body, reply->content_type);
    // A challenge page is treated as a failure rather than as zero hits, so the fallback note
    // carries its reason.
    if (web_search::contains_bot_challenge(page))
        return std::unexpected(SearchFailure{false, "DDG returned bot challenge page"});
    // May be empty; run then falls back to the Instant Answer API.
    return web_search::parse_ddg_html_results(page, max_results, endpoints.main_host);
}

SearchResultOr<std::vector<web_search::SearchResult>> Search::instant_answer(
    const std::string& query, std::size_t max_results) const {
    auto reply = get(endpoints.instant_answer + "?q=" + web_search::urlencoding_encode(query) +
                         "&format=json&no_html=1&skip_disambig=1",
                     "DDG Instant Answer");
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Undecodable JSON, or a listed key repeated, ends the search here with no third source to
    // try.
    auto payload = web_search::read_instant_answer(reply->body);
    if (!payload) {
        return std::unexpected(
            SearchFailure{false, "error decoding response body: " + payload.error()});
    }
    return web_search::parse_instant_answer_results(*payload, max_results);
}

SearchResultOr<web_search::SearchRun> Search::run(const std::string& query,
                                                  std::size_t max_results) const {
    web_search::SearchRun run;
    auto page = results_page(query, max_results);
    // Only a non-empty HTML result list is returned as source "html".
    if (page && !page->empty()) {
        run.source = "html";
        run.results = std::move(*page);
        return run;
    }
    // A timeout from the results page ends the whole search, because its request already had all
    // of the remaining time.
    if (!page && page.error().timed_out) return std::unexpected(std::move(page.error()));
    run.notes.push_back(
        page ? "DDG HTML backend returned no results; switched to Instant Answer backend."
             : fmt::format("DDG HTML backend failed: {}. Switched to Instant Answer backend.",
                           page.error().message));
    auto instant = instant_answer(query, max_results);
    // A fallback failure is returned alone and the note explaining the switch is dropped; an empty
    // fallback list still counts as success.
    if (!instant) return std::unexpected(std::move(instant.error()));
    run.source = "instant_answer";
    run.results = std::move(*instant);
    return run;
}

ToolResult error_result(std::string_view code, std::string_view message) {
    return ToolResult::error(fmt::format("{}: {}", code, message));
}

}  // namespace

namespace web_search {

// Splits on each space and percent-encodes every piece. At the last piece find returns npos, and
// npos - start makes substr take the rest. "a b" gives "a+b", two spaces give "++", and empty text
// gives "".
std::string urlencoding_encode(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t space = text.find(' ', start);
        out += platform::percent_encode(text.substr(start, space - start));
        if (space == std::string_view::npos) return out;
        out += '+';
        start = space + 1;
    }
}

// Any one of these markers is enough to treat the page as a challenge.
bool contains_bot_challenge(std::string_view page) {
    return page.find("anomaly-modal") != std::string_view::npos ||
           page.find("anomaly.js") != std::string_view::npos ||
           page.find("Unfortunately, bots use DuckDuckGo too") != std::string_view::npos;
}

std::string format_search_run(const SearchRun& run, std::string_view query) {
    std::string out = fmt::format("Provider: duckduckgo\nSource: {}\nQuery: {}\nResults: {}\n",
                                  run.source, query, run.results.size());
    if (!run.notes.empty()) {
        out += "\nNotes:\n";
        for (const std::string& note : run.notes) out += "- " + note + "\n";
    }
    for (std::size_t i = 0; i < run.results.size(); ++i) {
        const SearchResult& hit = run.results[i];
        out += fmt::format("\n{}. {}\n   URL: {}\n", i + 1, hit.title, hit.url);
        if (!hit.snippet.empty()) out += "   Snippet: " + hit.snippet + "\n";
    }
    // An empty run still gets its header and notes before this line.
    if (run.results.empty()) out += "\nNo results found.\n";
    if (out.size() <= MAX_OUTPUT_BYTES) return out;
    // For a 60000-byte output, the first 51200 bytes are kept and then shortened to the last line
    // feed if it lies past byte 40960; the notice gives the kept size, not the full one.
    std::string_view kept = platform::cut_to_bytes(out, MAX_OUTPUT_BYTES);
    if (std::size_t newline = kept.rfind('\n');
        newline != std::string_view::npos && newline > KEEP_LINES_BEYOND) {
        kept = kept.substr(0, newline);
    }
    return fmt::format("{}\n\n[Truncated: showing {} of full output]", kept,
                       truncate::format_size(kept.size()));
}

}  // namespace web_search

// Each tool owns one client, which every call on that tool shares through execute.
WebSearchTool::WebSearchTool(web_search::Endpoints endpoints,
                             platform::HttpClientOptions client_options)
    : endpoints_(std::move(endpoints)),
      client_(std::make_shared<const platform::HttpClient>(std::move(client_options))) {}

std::string WebSearchTool::description() const {
    return "Search the web via DuckDuckGo and return ranked results (title, URL, snippet). Use "
           "this tool for discovery, then use web_fetch to read specific pages in detail. "
           "Default: 5 results, max: 20.";
}

nlohmann::json WebSearchTool::parameters() const {
    auto property = [](const char* type, const char* description) {
        return nlohmann::json{{"type", type}, {"description", description}};
    };
    // Only query is required; the other two fall back to the defaults used in execute.
    return {{"type", "object"},
            {"properties",
             {{"query", property("string", "Search query text")},
              {"max_results",
               property("number", "Maximum number of results to return (default: 5, max: 20)")},
              {"timeout_ms", property("number", "Request timeout in milliseconds (default: 12000)")}}},
            {"required", {"query"}}};
}

std::optional<std::string> WebSearchTool::prompt_snippet() const {
    return "Use web_search to find relevant web pages, then use web_fetch to read specific pages "
           "in detail.";
}

std::optional<std::vector<std::string>> WebSearchTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "web_search returns a list of titles, URLs, and snippets \u2014 use it for discovery",
        "To read the full content of a search result, call web_fetch with the URL",
        "Keep queries concise and specific for better results",
        "Search provider is DuckDuckGo; results may vary from other search engines"};
}

ToolResult WebSearchTool::execute(nlohmann::json input, const platform::CancellationToken* cancel,
                                  const ProgressCallback&) const {
    const std::string* raw_query = string_param(input, "query");
    // A missing query and a query of only white space are both rejected.
    const std::string query(raw_query ? platform::trim_white_space(*raw_query) : "");
    if (query.empty()) return error_result("WS_INVALID_PARAMS", "Missing required parameter: query");
    // Absent means 5; otherwise clamped into [1, 20], so 0 becomes 1 and 50 becomes 20.
    const std::size_t max_results = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        count_param(input, "max_results").value_or(DEFAULT_MAX_RESULTS), 1, MAX_RESULTS));
    const std::uint64_t timeout_ms = std::clamp(
        count_param(input, "timeout_ms").value_or(DEFAULT_TIMEOUT_MS), SHORTEST_TIMEOUT_MS,
        LONGEST_TIMEOUT_MS);
    // Gives Search something to reference when cancel is null; it outlives search because both end
    // with this call.
    const platform::CancellationToken never_cancelled;
    Search search{*client_, endpoints_, cancel ? *cancel : never_cancelled,
                  Clock::now() + std::chrono::milliseconds(timeout_ms)};
    auto run = search.run(query, max_results);
    if (run) return ToolResult::text(web_search::format_search_run(*run, query));
    if (run.error().timed_out)
        return error_result("WS_TIMEOUT", fmt::format("Search timed out after {}ms", timeout_ms));
    return error_result("WS_SEARCH_FAILED", "Search failed: " + run.error().message);
}

}  // namespace tools
