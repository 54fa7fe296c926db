/*
 * Checks the HTML-to-text conversion used for fetched pages and the helpers used for search
 * results, through tables of input and expected text. The cases pin which tags break lines and
 * which are dropped with their content. They also cover how whitespace collapses, which character
 * references decode, and that time grows linearly on unclosed markup.
 */
#include <gtest/gtest.h>

#include <string>

#include "testkit/growth.h"
#include "tools/web/html_text.h"

namespace tools {
namespace {

using web_fetch::html_to_text;
using web_search::clean_html_text;
using web_search::decode_html_entities;
using web_search::normalize_line;

TEST(HtmlToTextTest, ConvertsDocuments) {
    // A bare br becomes a newline, but a br with attributes becomes a space. A "<" followed by a
    // space still opens a tag up to the next ">", while "<>" stays literal. "&amp;lt;" decodes
    // twice, giving "<".
    const std::pair<std::string, std::string> cases[] = {
        {"<p>One</p><p>Two</p>", "One\nTwo"},
        {"a<br>b", "a\nb"},
        {"a<BR/>b", "a\nb"},
        {"a< br />b", "a\nb"},
        {"a<br class=x>b", "a b"},
        {"a</ div >b</pre>c", "a\nb c"},
        {"<SCRIPT type=x>alert(1)</SCRIPT>Hello", "Hello"},
        {"<style>p{}</style>", ""},
        {"<noscript>no</noscript>yes", "yes"},
        {"<script>x", "x"},
        {"a<!-- hidden -->b<!-- open", "ab<!-- open"},
        {"<title>T</title><body>B</body>", "T B"},
        {"1 < 2 and 3 > 2", "1 2"},
        {"a <> b", "a <> b"},
        {"Tom&nbsp;&amp;&nbsp;Jerry", "Tom & Jerry"},
        {"&amp;lt; &lt;b&gt; &amp;#65;", "< <b> A"},
        {"<p>a</p>\n\n\n \t\xC2\xA0\n<p>b</p>\n\n", "a\n\nb"},
        {"\n\n  x  \ry \n\n", "x y"},
        {"a\rb\x0B" "c", "a b c"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

TEST(HtmlToTextTest, DecodesCharacterReferences) {
    // Surrogates, values above the Unicode maximum and overflowing numbers decode to nothing. An
    // upper-case X, &copy; and &AMP; stay as written, as does a reference without digits or a
    // semicolon. "&#38;" yields "&", which then starts another reference.
    const std::pair<std::string, std::string> cases[] = {
        {"&#65;&#x42;", "AB"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"[&#xD800;][&#1114112;][&#99999999999;]", "[][][]"},
        {"&#X41; &copy; &AMP;", "&#X41; &copy; &AMP;"},
        {"&#\xD9\xA5;", ""},  // an Arabic-Indic digit is a digit, but not ASCII
        {"&#38;#x41;", "A"},
        {"&#;&#x;&#65", "&#;&#x;&#65"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(decode_html_entities(html), text) << html;
}

TEST(SearchTextTest, CleansAndNormalises) {
    EXPECT_EQ(clean_html_text("<b>A</b>&amp;lt;<i"), " A <<i");
    EXPECT_EQ(normalize_line("  one\t\n two  "), "one two");
    EXPECT_EQ(normalize_line(" \xE3\x80\x80 "), "");
}

// Hostile markup stays linear: a backtracking engine would grow with the square.
TEST(HtmlToTextTest, HostilePagesTakeLinearTime) {
    const auto convert = [](std::size_t repeats) {
        std::string unclosed;
        // Each repeat opens script, style and a comment, and leaves br and p unclosed.
        for (std::size_t i = 0; i < repeats; ++i) unclosed += "<script><style><!--<br <p </p ";
        EXPECT_FALSE(html_to_text(unclosed).empty());
    };
    EXPECT_LT(testkit::growth_ratio(convert, 12500), testkit::kLinearGrowthBound);
}

}  // namespace
}  // namespace tools
