// The tool "web_search": ranked hits from the search service's HTML results page,
// with its Instant Answer API as the fallback, under one deadline per call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "tools/framework/tool.h"
#include "tools/web/web_search_results.h"

namespace tools {

namespace web_search {

// Where the two services are; tests point them at loopback servers.
struct Endpoints {
    std::string results_page = "https://html.duckduckgo.com/html/";  // GET ?q=
    std::string instant_answer = "https://api.duckduckgo.com/";      // GET ?q=&format=json...
    std::string main_host = std::string(DEFAULT_MAIN_HOST);
};

// The outcome of a search that did not fail.
struct SearchRun {
    std::string source;  // "html" or "instant_answer"
    std::vector<SearchResult> results;
    std::vector<std::string> notes;  // why the Instant Answer API was asked
};

// Letters, digits and "-._~" kept, a space as "+", every other byte as "%XX".
std::string urlencoding_encode(std::string_view text);

// True when the page is the service's bot challenge.
bool contains_bot_challenge(std::string_view page);

// The tool's output for a run: the header lines, the notes, the numbered hits (or "No
// results found."), cut back to at most 51200 bytes with a notice naming the kept size.
std::string format_search_run(const SearchRun& run, std::string_view query);

}  // namespace web_search

// Shared by concurrent calls: its HTTP client (redirects followed) is thread-safe and
// a call keeps its state to itself. Offered to chats and to tool.execute by whoever
// builds their tool lists.
class WebSearchTool : public Tool {
public:
    explicit WebSearchTool(web_search::Endpoints endpoints = {},
                           platform::HttpClientOptions client_options = {});

    std::string_view name() const override { return "web_search"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Asks the results page and, when it fails or has no hits, the Instant Answer
    // API, one after the other, before the deadline ("timeout_ms"); `cancel` ends the
    // request in flight. Progress is not reported.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    web_search::Endpoints endpoints_;
    std::shared_ptr<const platform::HttpClient> client_;
};

}  // namespace tools
