/*
 * End-to-end tests of WebSearchTool against a FakeHttpServer that stands in for both the HTML
 * results page and the Instant Answer API. A search first fetches the HTML page. On an HTTP error,
 * a bot challenge page or no hits, it notes why and queries the Instant Answer endpoint. It fails
 * only when that second request or its decoding fails. The server records every request, so tests
 * check request targets, headers and counts. Standalone tests cover format_search_run's output and
 * truncation, and the query encoder.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "testkit/fake_http_server.h"
#include "tools/web/web_search.h"

namespace tools {
namespace {

using testkit::FakeHttpServer;
using testkit::FakeResponse;

// Throws unless the result's first content item is text, so a wrong result shape fails loudly.
std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// Each block holds a result link followed by a snippet anchor reading "About <title>".
std::string result_link(const std::string& href, const std::string& title) {
    return "<div class=\"result\"><a class=\"result__a\" href=\"" + href + "\">" + title +
           "</a><a class=\"result__snippet\">About " + title + "</a></div>";
}

class WebSearchTest : public ::testing::Test {
protected:
    // server is declared before tool, so it is built first and server.url() is usable here.
    WebSearchTest()
        : tool({server.url() + "/html/", server.url() + "/", "duckduckgo.com"}) {}

    ToolResult search(nlohmann::json input) const { return tool.execute(std::move(input), nullptr, {}); }

    // The Content-Type is the page's declared charset; DecodesThePageByItsCharset changes it.
    void serve_page(std::string page, std::string type = "text/html; charset=utf-8") {
        server.on("GET", "/html/", FakeResponse{200, {{"Content-Type", std::move(type)}}, std::move(page)});
    }
    void serve_instant(int status, std::string body) {
        server.on("GET", "/", FakeResponse{status, {{"Content-Type", "application/json"}}, std::move(body)});
    }

    FakeHttpServer server;
    WebSearchTool tool;
};

// The query is trimmed, max_results 2 keeps two of the three hits, and the relative redirect is
// unwrapped. In the request target, the space becomes '+', '/' becomes %2F and é becomes its UTF-8
// bytes %C3%A9.
TEST_F(WebSearchTest, ListsHitsOfTheResultsPage) {
    serve_page(result_link("/l/?uddg=https%3A%2F%2Fa.com%2F", "Alpha") +
               result_link("https://b.com/", "Beta") + result_link("https://c.com/", "Gamma"));
    ToolResult result = search({{"query", "  two words/é "}, {"max_results", 2}});
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(text_of(result),
              "Provider: duckduckgo\nSource: html\nQuery: two words/\xC3\xA9\nResults: 2\n"
              "\n1. Alpha\n   URL: https://a.com/\n   Snippet: About Alpha\n"
              "\n2. Beta\n   URL: https://b.com/\n   Snippet: About Beta\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/html/?q=two+words%2F%C3%A9");
    EXPECT_EQ(requests[0].header("User-Agent"), "kestrune-tools/web-search");
}

// A Latin-1 page holding byte E9 comes out as UTF-8 C3 A9 in the formatted title.
TEST_F(WebSearchTest, DecodesThePageByItsCharset) {
    serve_page(result_link("https://a.com/", "caf\xE9"), "text/html; charset=ISO-8859-1");
    EXPECT_NE(text_of(search({{"query", "x"}})).find("1. caf\xC3\xA9\n"), std::string::npos);
}

// Each HTML failure adds its own note under "Notes:", and the Source line switches to
// instant_answer.
TEST_F(WebSearchTest, FallsBackToInstantAnswers) {
    serve_instant(200, R"({"Heading": "H", "AbstractURL": "https://h.org", "AbstractText": "Abs"})");
    const std::pair<FakeResponse, std::string> pages[] = {
        {FakeResponse{403, {}, "no"},
         "- DDG HTML backend failed: DDG HTML returned HTTP 403. Switched to Instant Answer backend.\n"},
        {FakeResponse{200, {{"Content-Type", "text/html"}}, "<div class=\"anomaly-modal\"></div>"},
         "- DDG HTML backend failed: DDG returned bot challenge page. Switched to Instant Answer "
         "backend.\n"},
        {FakeResponse{200, {{"Content-Type", "text/html"}}, "<p>nothing</p>"},
         "- DDG HTML backend returned no results; switched to Instant Answer backend.\n"},
    };
    for (const auto& [page, note] : pages) {
        server.on("GET", "/html/", page);
        EXPECT_EQ(text_of(search({{"query", "q"}})),
                  "Provider: duckduckgo\nSource: instant_answer\nQuery: q\nResults: 1\n\nNotes:\n" + note +
                      "\n1. H\n   URL: https://h.org\n   Snippet: Abs\n");
    }
    // The fallback request asks for JSON without HTML and without disambiguation.
    auto last = server.requests().back();
    EXPECT_EQ(last.target, "/?q=q&format=json&no_html=1&skip_disambig=1");
    // An empty JSON object still decodes; it yields zero results and the "No results found." line.
    serve_instant(200, "{}");
    EXPECT_TRUE(text_of(search({{"query", "q"}})).ends_with(
        "Results: 0\n\nNotes:\n- DDG HTML backend returned no results; switched to Instant "
        "Answer backend.\n\nNo results found.\n"));
}

// If the fallback also fails, the whole call is an error with the WS_SEARCH_FAILED prefix, whether
// from an HTTP status or from a reply that cannot be decoded.
TEST_F(WebSearchTest, FailsWhenTheInstantAnswerApiFails) {
    server.on("GET", "/html/", FakeResponse{500, {}, ""});
    serve_instant(500, "{}");
    ToolResult result = search({{"query", "q"}});
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), "WS_SEARCH_FAILED: Search failed: DDG Instant Answer returned HTTP 500");
    serve_instant(200, R"({"Results": null})");
    EXPECT_TRUE(text_of(search({{"query", "q"}}))
                    .starts_with("WS_SEARCH_FAILED: Search failed: error decoding response body: "));
}

// max_results 0 is raised to 1 and 50 is lowered to 20. Negative, fractional, string and even
// integral-float values fall back to 5, so only true integers are taken. A missing, blank or
// non-string query fails before any request, so only the six cases above reach the server.
TEST_F(WebSearchTest, ReadsParametersLeniently) {
    std::string page;
    for (int i = 0; i < 30; ++i) page += result_link("https://s" + std::to_string(i) + ".com/", "T");
    serve_page(page);
    const std::pair<nlohmann::json, std::string> cases[] = {
        {0, "Results: 1\n"},       {50, "Results: 20\n"},        {2.5, "Results: 5\n"},
        {-3, "Results: 5\n"},      {"7", "Results: 5\n"},        {10.0, "Results: 5\n"},
    };
    for (const auto& [max_results, expected] : cases) {
        EXPECT_NE(text_of(search({{"query", "q"}, {"max_results", max_results}})).find(expected),
                  std::string::npos)
            << max_results;
    }
    for (const nlohmann::json& input : {nlohmann::json::object(), nlohmann::json{{"query", "   "}},
                                        nlohmann::json{{"query", 5}}}) {
        EXPECT_EQ(text_of(search(input)), "WS_INVALID_PARAMS: Missing required parameter: query");
    }
    EXPECT_EQ(server.requests().size(), 6u);
}

// The server never sends headers. A timeout_ms of 10 is raised to a 1000 ms floor, as the message
// shows.
TEST_F(WebSearchTest, TimesOutWithTheClampedLimit) {
    FakeResponse slow{200, {}, ""};
    slow.stall_before_head = true;
    server.on("GET", "/html/", slow);
    EXPECT_EQ(text_of(search({{"query", "q"}, {"timeout_ms", 10}})),
              "WS_TIMEOUT: Search timed out after 1000ms");
    server.release_stalls();
}

// Twenty results with 3000-byte snippets are well beyond the limit. The kept text is 48695 bytes,
// which rounds down to 47 KB (48695 / 1024 ≈ 47.6). The cut goes back to a line end, so the 17th
// result keeps its title and URL but loses its snippet line.
TEST(WebSearchFormatTest, CutsLongOutputAtALineBreak) {
    web_search::SearchRun run{"html", {}, {}};
    for (int i = 0; i < 20; ++i) run.results.push_back({"T", "https://x/", std::string(3000, 's')});
    std::string text = web_search::format_search_run(run, "q");
    // The cut falls in the 17th snippet; the text goes back to the line before it.
    EXPECT_EQ(text.size(), 48695u + std::string("\n\n[Truncated: showing 47KB of full output]").size());
    EXPECT_TRUE(text.ends_with("\n17. T\n   URL: https://x/\n\n[Truncated: showing 47KB of full output]"));
    // An empty snippet leaves out the Snippet line entirely.
    run.results = {{"T", "https://x/", ""}};
    EXPECT_EQ(web_search::format_search_run(run, "q"),
              "Provider: duckduckgo\nSource: html\nQuery: q\nResults: 1\n\n1. T\n   URL: https://x/\n");
}

// A space becomes '+'. Letters and -._~ stay as they are, while *, + and / are percent-encoded,
// and é becomes its two UTF-8 bytes.
TEST(WebSearchFormatTest, EncodesQueries) {
    EXPECT_EQ(web_search::urlencoding_encode("a b-._~*+/\xC3\xA9"), "a+b-._~%2A%2B%2F%C3%A9");
}

}  // namespace
}  // namespace tools
