// Markup turned into plain text: the page conversion of web_fetch and the text
// helpers that the web_search parsers use on titles and snippets.
//
// Every function is a single left-to-right scan (or a fixed number of them), so the
// time is linear in the input whatever markup it holds. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tools::web_search {

// "&nbsp;", "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and "&apos;" decoded in that order,
// each over the whole text, then "&#DIGITS;" and then "&#xHEX;" (lower-case x). A
// numeric reference that is not a Unicode scalar value, does not fit 32 bits or has
// digits outside ASCII is removed.
std::string decode_html_entities(std::string_view text);

// Every tag (a "<" with at least one byte before the next ">") replaced by a space,
// then the entities decoded. White space is left as it is.
std::string clean_html_text(std::string_view markup);

// The words of `text` (split at runs of Unicode White_Space) joined by single spaces.
std::string normalize_line(std::string_view text);

}  // namespace tools::web_search

namespace tools::web_fetch {

// The visible text of an HTML document: script, style and noscript elements and
// comments removed, a line feed for each line-break tag and each end of a p, div, li,
// tr, h1-h6, section or article element, other tags replaced by a space, entities
// decoded, words of each line joined by single spaces, runs of blank lines folded
// into one, and the whole trimmed.
std::string html_to_text(std::string_view html);

}  // namespace tools::web_fetch
