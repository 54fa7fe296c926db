/*
 * Tests for the DuckDuckGo result readers: parse_ddg_html_results, which scans a results page for
 * result links and takes a snippet near each one, and read_instant_answer followed by
 * parse_instant_answer_results for the JSON Instant Answer reply. The helpers build the anchor
 * markup the page parser looks for, and urls flattens hits so a whole list can be compared at
 * once. Each HTML test passes a result cap and checks URLs, titles and snippets in page order. The
 * JSON tests decode first, since decoding can fail, and then turn the payload into capped hits.
 */
#include <gtest/gtest.h>

#include <string>

#include "testkit/growth.h"
#include "tools/web/web_search_results.h"

namespace tools::web_search {
namespace {

// Puts class before href, which the parser requires (see MatchesLikeThePattern).
std::string link(const std::string& href, const std::string& title) {
    return "<a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title + "</a>";
}

// The result__snippet class keeps this anchor from ever counting as a result, so its href "x"
// never shows up as a hit.
std::string snippet(const std::string& text) {
    return "<a class=\"result__snippet\" href=\"x\">" + text + "</a>";
}

// Keeps the order of the hits, so tests can check both which links were taken and their order.
std::vector<std::string> urls(const std::vector<SearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.url);
    return out;
}

TEST(ResultsPageTest, UnwrapsRedirectLinksOnlyOnTheServiceHost) {
    const std::string target = "https%3A%2F%2Fexample.com%2Fa%3Fb%3Dc";
    const std::pair<std::string, std::string> cases[] = {
        {"https://duckduckgo.com/l/?uddg=" + target + "&amp;rut=1", "https://example.com/a?b=c"},
        {"//duckduckgo.com/l/?uddg=" + target, "https://example.com/a?b=c"},
        {"/l/?uddg=" + target, "https://example.com/a?b=c"},
        {"&#47;&#47;www.DuckDuckGo.com/l/?kh=1&uddg=" + target, "https://example.com/a?b=c"},
        {"https://other.com/l/?uddg=" + target, "https://other.com/l/?uddg=" + target},
        {"https://duckduckgo.com/x/?uddg=" + target, "https://duckduckgo.com/x/?uddg=" + target},
        {"https://duckduckgo.com/l/?other=1", "https://duckduckgo.com/l/?other=1"},
        {" HTTPS://Example.COM ", "https://example.com/"},
    };
    // Each href sits in a single link, so every case must give exactly one hit.
    for (const auto& [href, expected] : cases) {
        auto hits = parse_ddg_html_results(link(href, "T"), 5);
        ASSERT_EQ(hits.size(), 1u) << href;
        EXPECT_EQ(hits[0].url, expected) << href;
    }
    // A path with no scheme and no leading slash gives no hit, and neither does a redirect whose
    // uddg is empty.
    EXPECT_TRUE(parse_ddg_html_results(link("relative/path", "T"), 5).empty());
    EXPECT_TRUE(parse_ddg_html_results(link("/l/?uddg=", "T"), 5).empty());
}

// The first a.com link claims its URL even though its title strips to blank and is dropped, so
// "Second A" then counts as a duplicate. b.com keeps the first title with tags removed and &amp;
// decoded, and the repeat "B again" is skipped.
TEST(ResultsPageTest, TakesEachTargetOnceAndSkipsEmptyTitles) {
    std::string page = link("https://a.com/", "<b> </b>") + snippet("lost") +
                       link("https://a.com/", "Second A") + link("https://b.com/", "B &amp; <b>b</b>") +
                       link("https://b.com/", "B again");
    auto hits = parse_ddg_html_results(page, 5);
    ASSERT_EQ(hits.size(), 1u);
    // SearchResult is compared field by field in the order title, url, snippet. The snippet is
    // empty because the next link follows directly.
    EXPECT_EQ(hits[0], (SearchResult{"B & b", "https://b.com/", ""}));
}

TEST(ResultsPageTest, StopsAtMaxResults) {
    std::string page;
    for (int i = 0; i < 10; ++i) page += link("https://s" + std::to_string(i) + ".com/", "T");
    EXPECT_EQ(urls(parse_ddg_html_results(page, 3)),
              (std::vector<std::string>{"https://s0.com/", "https://s1.com/", "https://s2.com/"}));
}

// A snippet is looked for only between its own link and the next one. A div whose class list
// contains result__snippet qualifies, and tags are stripped. B gets nothing because C's link
// follows at once.
TEST(ResultsPageTest, TakesTheSnippetFromItsOwnWindow) {
    std::string page = link("https://a.com/", "A") + "<div class=\"x result__snippet\">Snip <b>A</b></div>" +
                       link("https://b.com/", "B") + link("https://c.com/", "C") + snippet("Snip C");
    auto hits = parse_ddg_html_results(page, 5);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].snippet, "Snip A");
    EXPECT_EQ(hits[1].snippet, "");
    EXPECT_EQ(hits[2].snippet, "Snip C");
}

// The last link has no next link to end its window, so a fixed length ends it. The snippet placed
// 1990 bytes later does not fit, while the one 10 bytes later does.
TEST(ResultsPageTest, EndsTheLastWindowAfter2000BytesOnACharacterBoundary) {
    std::string filler(1990, 'x');
    EXPECT_EQ(parse_ddg_html_results(link("https://a.com/", "A") + filler + snippet("late"), 5)[0].snippet,
              "");
    std::string near(10, 'x');
    EXPECT_EQ(parse_ddg_html_results(link("https://a.com/", "A") + near + snippet("near"), 5)[0].snippet,
              "near");
    // A window cut inside a multi-byte character drops the whole character.
    std::string page = link("https://a.com/", "A") + std::string(1999, 'x') + "\xC3\xA9";
    EXPECT_EQ(parse_ddg_html_results(page, 5).size(), 1u);
}

// Each case holds a page and the URLs it must yield; an empty list means no hit.
TEST(ResultsPageTest, MatchesLikeThePattern) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        // The class must hold result__a as a whole word, before the href.
        {"<a class=\"result__ab\" href=\"https://a.com/\">A</a>", {}},
        {"<a class=\"xresult__a\" href=\"https://a.com/\">A</a>", {}},
        {"<a href=\"https://a.com/\" class=\"result__a\">A</a>", {}},
        {"<A CLASS=\"big RESULT__A\" HREF=\"https://a.com/\">A</A>", {"https://a.com/"}},
        // "<a" is only a prefix, and the class value may run past ">".
        {"<abbr class=\"result__a\" href=\"https://a.com/\">A</a>", {"https://a.com/"}},
        {"<a class=\"x>y result__a\" href=\"https://a.com/\">A</a>", {"https://a.com/"}},
        // The last href before the tag's end wins; an empty one gives way to an earlier.
        {"<a class=\"result__a\" href=\"https://a.com/\" href=\"https://b.com/\">A</a>",
         {"https://b.com/"}},
        {"<a class=\"result__a\" href=\"https://a.com/\" href=\"\">A</a>", {"https://a.com/"}},
        // Without a closing tag there is no match.
        {"<a class=\"result__a\" href=\"https://a.com/\">A", {}},
    };
    for (const auto& [page, expected] : cases) EXPECT_EQ(urls(parse_ddg_html_results(page, 5)), expected) << page;
}

// Neither unit ever completes a match, because there is no closing </a>. A scan that went back
// over the page from each opening tag would grow quadratically, so the growth ratio measured up to
// 15000 repeats must stay under the linear bound.
TEST(ResultsPageTest, HostilePagesTakeLinearTime) {
    for (const std::string unit : {"<a class=\"result__a\" href=\"https://a.com/\">title ",
                                   "<a class=\"result__a <a class=\" href=\" "}) {
        const auto parse = [&](std::size_t repeats) {
            std::string page;
            for (std::size_t i = 0; i < repeats; ++i) page += unit;
            EXPECT_TRUE(parse_ddg_html_results(page, 20).empty());
        };
        EXPECT_LT(testkit::growth_ratio(parse, 15000), testkit::kLinearGrowthBound) << unit;
    }
}

TEST(InstantAnswerTest, ReadsTheAbstractResultsAndTopics) {
    auto payload = read_instant_answer(R"({
        "Heading": "Rust", "AbstractURL": " https://r.org ", "AbstractText": "A <b>language</b>",
        "Results": [{"FirstURL": "https://r.org", "Text": "dup"},
                    {"FirstURL": "https://o.org", "Text": "<b>Official</b> - the site"}],
        "RelatedTopics": [{"FirstURL": "https://t1", "Text": "Topic one"},
                          {"Name": "Group", "FirstURL": "https://g", "Text": "Group",
                           "Topics": [{"FirstURL": "https://m1", "Text": " - only text"},
                                      {"FirstURL": "https://m2", "Text": "<i></i>"},
                                      {"FirstURL": "https://m3", "Text": "Member",
                                       "Topics": []}]}],
        "Infobox": {"x": 1, "x": 2}})");
    ASSERT_TRUE(payload) << payload.error();
    auto hits = parse_instant_answer_results(*payload, 20);
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0], (SearchResult{"Rust", "https://r.org", "A language"}));
    // For a Results item, the title is the part of the stripped text before " - ", and the snippet
    // is the whole stripped text.
    EXPECT_EQ(hits[1], (SearchResult{"Official", "https://o.org", "Official - the site"}));
    EXPECT_EQ(hits[2], (SearchResult{"Topic one", "https://t1", "Topic one"}));
    EXPECT_EQ(hits[3], (SearchResult{"- only text", "https://m1", "- only text"}));
    EXPECT_EQ(hits[4].url, "https://m3");
    // The cap keeps the first hits in the order above, so a cap of 1 leaves only the abstract.
    EXPECT_EQ(parse_instant_answer_results(*payload, 3).size(), 3u);
    EXPECT_EQ(parse_instant_answer_results(*payload, 1)[0].url, "https://r.org");
}

// With no Heading, the abstract is titled "DuckDuckGo Instant Answer". A blank Heading gives an
// empty title rather than that default. A blank AbstractText drops the abstract, so the first
// Results item comes first.
TEST(InstantAnswerTest, TitlesTheAbstract) {
    auto title = [](const char* json) {
        // Dereferences without a check; each JSON string here must decode.
        auto hits = parse_instant_answer_results(*read_instant_answer(json), 5);
        return hits.empty() ? std::string("(none)") : hits[0].title;
    };
    EXPECT_EQ(title(R"({"AbstractURL": "u", "AbstractText": "t"})"), "DuckDuckGo Instant Answer");
    EXPECT_EQ(title(R"({"Heading": "  ", "AbstractURL": "u", "AbstractText": "t"})"), "");
    EXPECT_EQ(title(R"({"Heading": "H", "AbstractURL": "u", "AbstractText": " ",
                        "Results": [{"FirstURL": "u", "Text": "Item"}]})"),
              "Item");
}

// Decoding is refused for null or object-valued arrays, a wrongly typed Heading, duplicate keys at
// the top level or inside an item, and text that is not JSON. Null string fields are accepted and
// simply give no hits.
TEST(InstantAnswerTest, RefusesUndecodableReplies) {
    for (const char* json : {R"({"Results": null})", R"({"RelatedTopics": null})",
                             R"({"Heading": 5})", R"({"Results": {}})",
                             R"({"Heading": "a", "Heading": "b"})",
                             R"({"Results": [{"Text": "a", "Text": "b"}]})", "not json"}) {
        EXPECT_FALSE(read_instant_answer(json)) << json;
    }
    auto empty = read_instant_answer(R"({"Heading": null, "Results": [{"FirstURL": null}]})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(parse_instant_answer_results(*empty, 5).empty());
}

}  // namespace
}  // namespace tools::web_search
