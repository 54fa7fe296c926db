/*
 * Runs the web_fetch tool: execute checks the url parameter and its scheme, fixes the limits and
 * one absolute deadline, and hands a Fetch to run. run vets each hop's host with validate_host,
 * sends it through send with a looked-up name pinned to the vetted addresses, and follows a 3xx
 * Location to the next URL. Any other status goes to finish, which checks length, status and media
 * type, reads the body, turns HTML into text and truncates it. The one deadline bounds every
 * lookup, request and body read of the call, across redirects. Failures come back as tool errors
 * led by a WF_ code.
 */
#include "tools/web/web_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "tools/framework/tool_params.h"
#include "tools/truncate.h"
#include "tools/web/html_text.h"
#include "tools/web/web_address_guard.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;
using truncate::format_size;

constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 30000;
// 2 MiB (2 × 1024 × 1024 bytes), matching the 2MB in the description.
constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD = 2097152;
constexpr std::uint64_t DEFAULT_MAX_OUTPUT = 51200;
// Floor for both the download and output limits.
constexpr std::uint64_t SMALLEST_LIMIT = 1024;
// Bodies are held in memory: a larger download limit is lowered to this.
constexpr std::uint64_t LARGEST_DOWNLOAD = 64ull * 1024 * 1024;
constexpr unsigned MAX_REDIRECTS = 5;

// A header value with control bytes or bytes above 0x7E is treated as absent.
bool visible_ascii_or_tab(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::string normalised_media_type(const platform::HttpResponse& response) {
    auto header = response.headers().get("content-type");
    std::string_view type = header && visible_ascii_or_tab(*header) ? *header
                                                                    : "application/octet-stream";
    // Parameters are dropped and the rest trimmed and lowered: "Text/HTML; charset=utf-8" gives
    // "text/html".
    type = type.substr(0, type.find(';'));
    return platform::ascii_lowercase(platform::trim_white_space(type));
}

std::optional<std::uint64_t> declared_length(const platform::HttpResponse& response) {
    auto header = response.headers().get("content-length");
    if (!header || header->empty()) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
    // Only a whole plain decimal passes: "12abc", "-5", " 12" or a value past 64 bits gives no
    // length, and only the body limit applies during the read.
    if (error != std::errc() || end != header->data() + header->size()) return std::nullopt;
    return length;
}

// The time `ms` milliseconds from now; a count too large for the clock means no deadline.
Clock::time_point deadline_after_ms(std::uint64_t ms) {
    // The largest whole-millisecond count the clock's duration can hold; from there on the
    // deadline is time_point::max() instead of an overflowed sum.
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max());
    if (ms >= static_cast<std::uint64_t>(longest.count())) return Clock::time_point::max();
    return platform::deadline_after(std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

// One call: its limits, its deadline and where it reaches the network.
struct Fetch {
    // Borrowed for the one call; execute keeps them alive until run returns.
    const platform::HttpClient& client;
    const platform::HostResolver& resolver;
    const platform::CancellationToken& cancel;
    Clock::time_point deadline;
    // Kept only to word the timeout message.
    std::uint64_t timeout_ms;
    std::uint64_t max_download;
    std::uint64_t max_output;

    // Reports the requested timeout, not the time spent.
    ToolResult timed_out() const {
        return web_fetch::error_result("WF_TIMEOUT",
                                       fmt::format("Request timed out after {}ms", timeout_ms));
    }

    ToolResult run(platform::Url current) const;
    std::expected<platform::HttpResponse, ToolResult> send(
        const platform::Url& url, const web_fetch::AcceptedHost& accepted) const;
    ToolResult finish(const platform::Url& url, platform::HttpResponse& response) const;
};

ToolResult Fetch::run(platform::Url current) const {
    unsigned redirects = 0;
    while (true) {
        // Each hop is vetted again, so a redirect to a private address is refused like a first
        // URL.
        auto accepted = web_fetch::validate_host(current, resolver, deadline, cancel);
        if (!accepted) {
            // lookup_before gives no answer on cancellation as well, so a cancelled lookup is
            // reported as WF_TIMEOUT.
            if (accepted.error().timed_out) return timed_out();
            return web_fetch::error_result("WF_BLOCKED", accepted.error().message);
        }
        auto response = send(current, *accepted);
        if (!response) return std::move(response.error());
        const int status = response->status();
        // Everything outside 300-399 ends the loop; finish then refuses 1xx and other non-2xx
        // codes as HTTP errors.
        if (status < 300 || status > 399) return finish(current, *response);

        auto location = response->headers().get("location");
        if (!location || !visible_ascii_or_tab(*location)) {
            return web_fetch::error_result(
                "WF_REDIRECT", fmt::format("Redirect ({}) without Location header", status));
        }
        // Counts the redirect before following it: the sixth redirect response is refused, so at
        // most six requests are sent.
        if (++redirects > MAX_REDIRECTS) {
            return web_fetch::error_result("WF_TOO_MANY_REDIRECTS",
                                           fmt::format("Too many redirects (>{})", MAX_REDIRECTS));
        }
        auto next = platform::Url::parse(*location);
        // A Location that does not parse alone is resolved against the current URL, as a relative
        // one like "/next" needs.
        if (!next) next = current.join(*location);
        if (!next) {
            return web_fetch::error_result("WF_REDIRECT",
                                           fmt::format("Invalid redirect URL: {}", *location));
        }
        current = std::move(*next);
    }
}

std::expected<platform::HttpResponse, ToolResult> Fetch::send(
    const platform::Url& url, const web_fetch::AcceptedHost& accepted) const {
    platform::HttpRequest request;
    request.url = url.href();
    request.headers.set("User-Agent", "kestrune-tools/web-fetch");
    request.headers.set("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    request.max_body_bytes = max_download;
    if (accepted.looked_up) {
        // Without an address to pin to, the client would look the name up itself.
        if (accepted.addresses.empty()) {
            // A looked-up name with an empty answer passed the guard, so it is refused here.
            return std::unexpected(web_fetch::error_result(
                "WF_NETWORK_ERROR",
                "Request failed: no address found for " + web_fetch::guard_host(url)));
        }
        // The request is pinned to the guard's host form, the URL's port and the addresses that
        // passed.
        request.pin = platform::HttpRequest::Pin{web_fetch::guard_host(url), url.port_or_default(),
                                                 accepted.addresses};
    }
    // Rounded up so a fraction of a millisecond left becomes 1 ms rather than 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(timed_out());
    request.timeout = left;  // never 0, which libcurl reads as no limit
    auto response = client.send(request, cancel);
    if (response) return std::move(*response);
    if (response.error().kind == platform::HttpError::Kind::TimedOut)
        return std::unexpected(timed_out());
    return std::unexpected(web_fetch::error_result(
        "WF_NETWORK_ERROR", fmt::format("Request failed: {}", response.error().message)));
}

ToolResult Fetch::finish(const platform::Url& url, platform::HttpResponse& response) const {
    const std::string type = normalised_media_type(response);
    // Checked before the status, so an oversized declared length is refused even for an error
    // status.
    if (auto length = declared_length(response); length && *length > max_download) {
        return web_fetch::error_result(
            "WF_CONTENT_TOO_LARGE", fmt::format("Response too large by Content-Length: {} > {}",
                                                format_size(*length), format_size(max_download)));
    }
    const int status = response.status();
    if (status < 200 || status > 299)
        return web_fetch::error_result("WF_HTTP_ERROR", fmt::format("HTTP {} for {}", status, url.href()));
    if (!web_fetch::is_supported_text_type(type))
        return web_fetch::error_result("WF_UNSUPPORTED_TYPE", "Unsupported content-type: " + type);

    // The body read shares the call's deadline, so time spent on redirects shortens it.
    auto body = response.read_body(deadline);
    if (!body) {
        const platform::HttpError& error = body.error().error;
        if (error.kind == platform::HttpError::Kind::TimedOut) return timed_out();
        if (error.kind == platform::HttpError::Kind::TooLarge) {
            return web_fetch::error_result(
                "WF_CONTENT_TOO_LARGE", fmt::format("Downloaded content exceeds limit: {} > {}",
                                                    format_size(error.body_bytes),
                                                    format_size(max_download)));
        }
        return web_fetch::error_result("WF_CONTENT_TOO_LARGE", "Stream error: " + error.message);
    }
    std::string text = platform::decode_utf8_lossy(*body);
    // Only HTML and XHTML are converted; other text types are returned as decoded.
    if (type == "text/html" || type == "application/xhtml+xml") text = web_fetch::html_to_text(text);
    if (platform::is_blank(text)) text = "(empty content)";
    // Downloaded counts the raw body bytes; the output limit applies to the converted text.
    return ToolResult::text(fmt::format("URL: {}\nStatus: {}\nContent-Type: {}\nDownloaded: {}\n\n{}",
                                        url.href(), status, type, format_size(body->size()),
                                        web_fetch::truncate_text(text, max_output)));
}

}  // namespace

namespace web_fetch {

ToolResult error_result(std::string_view code, std::string_view message) {
    return ToolResult::error(fmt::format("{}: {}", code, message));
}

bool is_supported_text_type(std::string_view type) {
    return type.starts_with("text/") || type == "application/json" || type == "application/xml" ||
           type == "application/xhtml+xml" || type == "application/javascript" ||
           type == "application/x-javascript";
}

std::string truncate_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = platform::cut_to_bytes(text, max_bytes).size();
    std::size_t line_feed = text.substr(0, cut).rfind('\n');
    // A line feed in the last fifth wins: with max_bytes 1000, one at 850 (above 800) moves the
    // cut there, one at 700 does not. The note then reports the shown and total sizes.
    if (line_feed != std::string_view::npos && line_feed > max_bytes * 4 / 5) cut = line_feed;
    return fmt::format("{}\n\n[Truncated: showing {} of {}]", text.substr(0, cut), format_size(cut),
                       format_size(text.size()));
}

}  // namespace web_fetch

WebFetchTool::WebFetchTool() : WebFetchTool(web_fetch::Seams{}) {}

// One client is built here and shared by every call of this tool.
WebFetchTool::WebFetchTool(web_fetch::Seams seams)
    : resolver_(std::move(seams.resolver)),
      client_(std::make_shared<const platform::HttpClient>(std::move(seams.client_options))) {}

// The limits named here are the defaults; per-call parameters may change them.
std::string WebFetchTool::description() const {
    return "Fetch a web page via HTTP GET and return its text content. HTML pages are "
           "automatically converted to plain text. Download limit: 2MB, output limit: 50KB.";
}

nlohmann::json WebFetchTool::parameters() const {
    auto number = [](const char* description) {
        return nlohmann::json{{"type", "number"}, {"description", description}};
    };
    return {{"type", "object"},
            {"properties",
             {{"url", {{"type", "string"}, {"description", "The HTTP or HTTPS URL to fetch"}}},
              {"timeout_ms", number("Request timeout in milliseconds (default: 30000)")},
              {"max_download_bytes", number("Maximum bytes to download (default: 2097152)")},
              {"max_output_bytes", number("Maximum bytes of text returned (default: 51200)")}}},
            {"required", {"url"}}};
}

std::optional<std::string> WebFetchTool::prompt_snippet() const {
    return "Use web_fetch to retrieve content from URLs. Returns text content only (HTML is "
           "converted to plain text).";
}

std::optional<std::vector<std::string>> WebFetchTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Only use web_fetch for http:// and https:// URLs",
        "The tool converts HTML to plain text automatically",
        "Large pages will be truncated; consider fetching specific API endpoints when possible",
        "Timeout defaults to 30 seconds; increase for slow endpoints"};
}

ToolResult WebFetchTool::execute(nlohmann::json input, const platform::CancellationToken* cancel,
                                 const ProgressCallback&) const {
    // Input is checked in order: presence, parse, then scheme, each failing as WF_INVALID_URL.
    const std::string* text = string_param(input, "url");
    if (!text) return web_fetch::error_result("WF_INVALID_URL", "Missing required parameter: url");
    auto url = platform::Url::parse(*text);
    if (!url) return web_fetch::error_result("WF_INVALID_URL", "Invalid URL: " + url.error());
    if (url->scheme() != "http" && url->scheme() != "https")
        return web_fetch::error_result("WF_INVALID_URL", "Unsupported URL scheme: " + url->scheme());
    // The timeout is not clamped; a value too large for the clock means no deadline, as
    // deadline_after_ms shows.
    const std::uint64_t timeout_ms = count_param(input, "timeout_ms").value_or(DEFAULT_TIMEOUT_MS);
    // Used when the caller gives no token; declared here so it outlives the Fetch that refers to
    // it.
    const platform::CancellationToken never_cancelled;
    Fetch fetch{
        *client_,
        resolver_,
        cancel ? *cancel : never_cancelled,
        deadline_after_ms(timeout_ms),
        timeout_ms,
        std::clamp(count_param(input, "max_download_bytes").value_or(DEFAULT_MAX_DOWNLOAD),
                   SMALLEST_LIMIT, LARGEST_DOWNLOAD),
        std::max(count_param(input, "max_output_bytes").value_or(DEFAULT_MAX_OUTPUT),
                 SMALLEST_LIMIT),
    };
    return fetch.run(std::move(*url));
}

}  // namespace tools
