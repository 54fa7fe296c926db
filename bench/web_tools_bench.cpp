// The text work of the web tools: page conversion, results-page and instant-answer
// parsing, on ordinary and on hostile input (time must stay linear in the size).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tools/web/html_text.h"
#include "tools/web/web_search_results.h"

namespace {

// About `size` bytes of an ordinary article page.
std::string article_page(std::size_t size) {
    // The head holds a style and a script, and each loop adds one section with tags, named and
    // numeric entities, a comment, a list and a self-closing break. The loop checks the size
    // before each section, so the page overshoots `size` by up to one section plus the closing
    // tags.
    std::string page = "<!DOCTYPE html><html><head><title>Article</title><style>p{margin:0}</style>"
                       "<script>var x = 1;</script></head><body>";
    for (int i = 0; page.size() < size; ++i) {
        page += "<div class=\"section\"><h2>Heading " + std::to_string(i) +
                "</h2><p>Some <b>bold</b> text &amp; an <a href=\"/link\">anchor</a> with "
                "&#8212; references&nbsp;and line<br/>breaks.</p><!-- note --><ul><li>one</li>"
                "<li>two</li></ul></div>\n";
    }
    return page + "</body></html>";
}

// Each result is one result block: a title link whose href is a redirect carrying the
// percent-encoded target in `uddg`, an extras span, and a snippet link. Numbering by `i` keeps
// every title, URL and snippet distinct.
std::string results_page(int results) {
    std::string page = "<html><head><title>q at DuckDuckGo</title></head><body><div id=\"links\">";
    for (int i = 0; i < results; ++i) {
        std::string n = std::to_string(i);
        page += "<div class=\"result results_links web-result\"><div class=\"links_main result__body\">"
                "<h2 class=\"result__title\"><a rel=\"nofollow\" class=\"result__a\" "
                "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample" + n +
                ".com%2Fpage&amp;rut=abc\">Example <b>result</b> " + n +
                "</a></h2><div class=\"result__extras\"><span>example" + n +
                ".com</span></div><a class=\"result__snippet\" href=\"x\">A snippet about "
                "<b>result</b> " + n + " with some words &amp; more words.</a></div></div>";
    }
    return page + "</div></body></html>";
}

// Appends whole copies of `piece` until at least `size` bytes are reached, so the result can
// exceed `size` by up to one piece length less one byte.
std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() < size) out += piece;
    return out;
}

void BM_HtmlToText2MiB(benchmark::State& state) {
    const std::string page = article_page(2 * 1024 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(tools::web_fetch::html_to_text(page));
    // Bytes processed is the whole page per iteration, so the rate can be read beside the memchr
    // baseline below, which scans the same page.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToText2MiB)->Unit(benchmark::kMillisecond);

// Baseline: one memchr pass over the same page.
void BM_MemchrBaseline2MiB(benchmark::State& state) {
    const std::string page = article_page(2 * 1024 * 1024);
    for (auto _ : state) {
        std::size_t count = 0;
        // Each hit restarts the search one byte past it, and the remaining length is recomputed
        // from `p`, so the search stays inside the page; the loop ends when memchr returns null.
        // The count goes through DoNotOptimize so the scan is kept.
        for (const char* p = page.data(); (p = static_cast<const char*>(std::memchr(
                                               p, '<', page.data() + page.size() - p)));
             ++p)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MemchrBaseline2MiB)->Unit(benchmark::kMillisecond);

// Hostile pages for the conversion, 2 MiB each: unclosed elements and comments,
// tags that never end, line-break look-alikes.
void BM_HtmlToTextHostile(benchmark::State& state) {
    static const char* const PIECES[] = {"<script>", "<!--", "<style a", "< br  ", "</ p",
                                         "&#1111", "<a<a<a"};
    // DenseRange(0, 6) below passes indices 0 to 6, one per entry of PIECES, and the label names
    // the piece in the report.
    const std::string page = repeated(PIECES[state.range(0)], 2 * 1024 * 1024);
    state.SetLabel(PIECES[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(tools::web_fetch::html_to_text(page));
}
BENCHMARK(BM_HtmlToTextHostile)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ResultsPage30(benchmark::State& state) {
    const std::string page = results_page(30);
    // The page holds 30 results while 20 is passed as the second argument, so the page has more
    // results than that count.
    for (auto _ : state) benchmark::DoNotOptimize(tools::web_search::parse_ddg_html_results(page, 20));
    state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_ResultsPage30)->Unit(benchmark::kMicrosecond);

// Hostile results pages: 10,000 and 60,000 unclosed result links, and 2 MiB of
// other unfinished markup.
void BM_ResultsPageHostile(benchmark::State& state) {
    static const char* const PIECES[] = {
        "<a class=\"result__a\" href=\"https://a.com/\">title ",
        "<a class=\"result__a\" href=\"https://a.com/\">title ",
        "<a class=\"result__a class=\"",
        "<a class=\"result__a\" href=\"\" href=\"\" href=\"\">",
        "<a<a<a<a class=\"",
    };
    // Sizes pair with PIECES by index: the first two entries grow the same piece to 460,000 and
    // 2,760,000 bytes, and 2 << 20 is 2,097,152 bytes (2 MiB) for the other three.
    const std::size_t sizes[] = {10000 * 46, 60000 * 46, 2 << 20, 2 << 20, 2 << 20};
    const std::string page = repeated(PIECES[state.range(0)], sizes[state.range(0)]);
    state.SetLabel(std::to_string(page.size()) + " bytes");
    for (auto _ : state) benchmark::DoNotOptimize(tools::web_search::parse_ddg_html_results(page, 20));
}
BENCHMARK(BM_ResultsPageHostile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_InstantAnswer(benchmark::State& state) {
    // Builds an instant-answer payload with a heading, an abstract holding markup, an empty
    // Results array and 40 related topics.
    std::string json = R"({"Heading":"H","AbstractURL":"https://h.org","AbstractText":"<b>A</b>","Results":[],"RelatedTopics":[)";
    for (int i = 0; i < 40; ++i) {
        // A comma before every topic but the first keeps the array valid JSON.
        if (i) json += ",";
        json += R"({"FirstURL":"https://t)" + std::to_string(i) + R"(","Text":"Topic - about it"})";
    }
    json += "]}";
    for (auto _ : state) {
        // Both reading the JSON and extracting the results sit inside the timed loop; the payload
        // is dereferenced on the assumption that the read succeeds.
        auto payload = tools::web_search::read_instant_answer(json);
        benchmark::DoNotOptimize(tools::web_search::parse_instant_answer_results(*payload, 20));
    }
}
BENCHMARK(BM_InstantAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace
