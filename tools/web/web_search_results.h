// Search hits read from the two kinds of replies that web_search asks for: the HTML
// results page and the Instant Answer API's JSON reply. Pure functions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tools::web_search {

// The search service's main host: root-relative links are made absolute with it, and
// its redirect links ("/l/?uddg=TARGET", also under "www.") are unwrapped.
inline constexpr std::string_view DEFAULT_MAIN_HOST = "duckduckgo.com";

struct SearchResult {
    std::string title;    // never empty, except an Instant Answer abstract's blank heading
    std::string url;      // never empty
    std::string snippet;  // may be empty
    bool operator==(const SearchResult&) const = default;
};

// The hits of a results page in page order, at most `max_results` (1 to 20): each
// result link (an "a" element of class result__a with an href) with its target
// unwrapped and taken once, its title, and the first result__snippet element between
// it and the next result link (or within 2000 bytes after the last one).
std::vector<SearchResult> parse_ddg_html_results(std::string_view page, std::size_t max_results,
                                                 std::string_view main_host = DEFAULT_MAIN_HOST);

// One item of "Results" or of a topic group.
struct InstantItem {
    std::optional<std::string> first_url;  // "FirstURL"
    std::optional<std::string> text;       // "Text"
};

// One entry of "RelatedTopics": a single topic, or a group when `topics` is present.
struct RelatedTopic {
    std::optional<std::string> first_url;
    std::optional<std::string> text;
    std::optional<std::vector<InstantItem>> topics;  // "Topics"
};

struct InstantAnswerPayload {
    std::optional<std::string> heading;        // "Heading"
    std::optional<std::string> abstract_url;   // "AbstractURL"
    std::optional<std::string> abstract_text;  // "AbstractText"
    std::vector<InstantItem> results;          // "Results"
    std::vector<RelatedTopic> related_topics;  // "RelatedTopics"
};

// The reply read from JSON text; the reader's message when it is not such a record
// (a listed key of the wrong type, "Results" or "RelatedTopics" null, a listed key
// named twice in one object, or not JSON at all).
[[nodiscard]] std::expected<InstantAnswerPayload, std::string> read_instant_answer(
    std::string_view json);

// The hits of a reply: the abstract, then the direct results, then the related
// topics (groups flattened), each URL taken once, at most `max_results`.
std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload,
                                                       std::size_t max_results);

// Appends at most one hit for an item: none when the list is full, the URL or text is
// missing or blank, or the URL is taken. The title is the text before " - ".
void push_instant_item(const std::optional<std::string>& first_url,
                       const std::optional<std::string>& text, std::vector<SearchResult>& hits,
                       std::set<std::string>& taken, std::size_t max_results);

}  // namespace tools::web_search
