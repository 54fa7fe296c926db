/*
 * Turns the two search services' replies into result lists. For the HTML page,
 * parse_ddg_html_results walks the result links in order and resolves each one through
 * link_target. It drops repeated targets and blank titles and looks for a snippet only between one
 * link and the next. For the Instant Answer reply, read_instant_answer parses the JSON with
 * per-depth duplicate-key checks and maps it through the read_json forms.
 * parse_instant_answer_results then takes the abstract, the Results and the RelatedTopics
 * (flattening groups), and push_instant_item keeps the cap and the unique URLs.
 */
#include "tools/web/web_search_results.h"

#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/record_form.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "tools/web/html_text.h"
#include "tools/web/markup_scanner.h"

namespace tools::web_search {

namespace {

// After the last link there is no next link to end the window, so the snippet search there is
// limited to the following 2000 bytes.
constexpr std::size_t LAST_SNIPPET_WINDOW = 2000;

const ElementPattern RESULT_LINK{{"a"}, "result__a", true, {"</a>"}};
const ElementPattern RESULT_SNIPPET{{"a", "div"}, "result__snippet", false, {"</a>", "</div>"}};

std::string plain_text(std::string_view markup) { return normalize_line(clean_html_text(markup)); }

// The page's link made absolute and, for the service's own redirect links, unwrapped;
// empty when the link is unusable.
std::string link_target(std::string_view href_markup, std::string_view main_host) {
    // Entities are decoded first, so an "&amp;" in the href becomes "&" before the query is split.
    std::string href(platform::trim_white_space(decode_html_entities(href_markup)));
    if (href.empty()) return {};
    if (href.starts_with("//")) {
        href = "https:" + href;
    } else if (href.starts_with("/")) {
        href = "https://" + std::string(main_host) + href;
    }
    auto url = platform::Url::parse(href);
    if (!url) return {};
    const std::string host = platform::ascii_lowercase(url->host());
    const bool own_host = host == main_host || host == "www." + std::string(main_host);
    // If no uddg pair is present, the service's own redirect URL is returned unchanged.
    if (own_host && url->path().starts_with("/l/") && url->query()) {
        for (auto& [name, value] : platform::parse_form_urlencoded(*url->query())) {
            if (name == "uddg") return std::move(value);
        }
    }
    return url->href();
}

std::string snippet_in(std::string_view window) {
    MarkupScanner snippets(window, RESULT_SNIPPET);
    auto match = snippets.next();
    return match ? plain_text(match->inner) : std::string();
}

std::string trimmed(const std::string& text) {
    return std::string(platform::trim_white_space(text));
}

}  // namespace

// Readers of the Instant Answer reply, found by platform::read_value.
platform::ReadResult<InstantItem> read_json(const platform::Json& value,
                                            std::type_identity<InstantItem>) {
    static constexpr platform::RecordForm form{
        "struct InstantItem", platform::optional_field("FirstURL", &InstantItem::first_url),
        platform::optional_field("Text", &InstantItem::text)};
    return form.read(value);
}

platform::ReadResult<RelatedTopic> read_json(const platform::Json& value,
                                             std::type_identity<RelatedTopic>) {
    static constexpr platform::RecordForm form{
        "struct RelatedTopic", platform::optional_field("FirstURL", &RelatedTopic::first_url),
        platform::optional_field("Text", &RelatedTopic::text),
        platform::optional_field("Topics", &RelatedTopic::topics)};
    return form.read(value);
}

platform::ReadResult<InstantAnswerPayload> read_json(const platform::Json& value,
                                                     std::type_identity<InstantAnswerPayload>) {
    // Absent Results or RelatedTopics arrays read as empty, while the text fields stay unset.
    static constexpr platform::RecordForm form{
        "struct InstantAnswerPayload",
        platform::optional_field("Heading", &InstantAnswerPayload::heading),
        platform::optional_field("AbstractURL", &InstantAnswerPayload::abstract_url),
        platform::optional_field("AbstractText", &InstantAnswerPayload::abstract_text),
        platform::defaulted_field("Results", &InstantAnswerPayload::results),
        platform::defaulted_field("RelatedTopics", &InstantAnswerPayload::related_topics)};
    return form.read(value);
}

std::expected<InstantAnswerPayload, std::string> read_instant_answer(std::string_view json) {
    // A listed key named twice in its own object makes the reply undecodable.
    platform::JsonParseOptions options;
    // Depth counts objects and arrays from the top. In {"Results":[{"Text":...}]} the item object
    // is at depth 2, and a member of RelatedTopics[i].Topics is at depth 4. Any other key may
    // repeat.
    options.reject_duplicate_key = [](std::size_t depth, std::string_view key) {
        if (depth == 0) {
            return key == "Heading" || key == "AbstractURL" || key == "AbstractText" ||
                   key == "Results" || key == "RelatedTopics";
        }
        return (depth == 2 || depth == 4) && (key == "FirstURL" || key == "Text" || key == "Topics");
    };
    auto value = platform::parse_json(json, options);
    if (!value) return std::unexpected(value.error().message);
    return platform::read_value<InstantAnswerPayload>(*value);
}

std::vector<SearchResult> parse_ddg_html_results(std::string_view page, std::size_t max_results,
                                                 std::string_view main_host) {
    std::vector<SearchResult> hits;
    std::set<std::string> taken;
    MarkupScanner links(page, RESULT_LINK);
    // The scan runs one link ahead so that the snippet window can stop where the next link starts.
    std::optional<ElementMatch> current = links.next();
    while (current && hits.size() < max_results) {
        std::optional<ElementMatch> following = links.next();
        std::string target = link_target(current->href, main_host);
        // A repeated target is skipped and does not count toward max_results.
        if (!target.empty() && taken.insert(target).second) {
            std::string title = plain_text(current->inner);
            // A link with a blank title is skipped, but its target stays taken, so a later link to
            // the same place is skipped too.
            if (!title.empty()) {
                std::string_view rest = page.substr(current->end);
                std::string_view window =
                    following ? rest.substr(0, following->start - current->end)
                              : platform::cut_to_bytes(rest, LAST_SNIPPET_WINDOW);
                hits.push_back({std::move(title), std::move(target), snippet_in(window)});
            }
        }
        current = std::move(following);
    }
    return hits;
}

void push_instant_item(const std::optional<std::string>& first_url,
                       const std::optional<std::string>& text, std::vector<SearchResult>& hits,
                       std::set<std::string>& taken, std::size_t max_results) {
    // Once the cap is reached, later items are ignored.
    if (hits.size() >= max_results || !first_url) return;
    std::string url = trimmed(*first_url);
    if (url.empty() || !text) return;
    std::string snippet = plain_text(*text);
    // Items with no text, or with text that cleans to nothing, are dropped before their URL is
    // taken.
    if (snippet.empty() || !taken.insert(url).second) return;
    // The title is the text up to the first " - ": "Rust - A language" gives the title "Rust" and
    // keeps the whole text as the snippet.
    std::string title = trimmed(snippet.substr(0, snippet.find(" - ")));
    if (title.empty()) title = "DuckDuckGo result";
    hits.push_back({std::move(title), std::move(url), std::move(snippet)});
}

std::vector<SearchResult> parse_instant_answer_results(const InstantAnswerPayload& payload,
                                                       std::size_t max_results) {
    std::vector<SearchResult> hits;
    std::set<std::string> taken;
    // The abstract is added without checking the cap, which is why the list is trimmed at the end;
    // with max_results 0 it would leave one hit.
    if (payload.abstract_url && payload.abstract_text) {
        std::string url = trimmed(*payload.abstract_url);
        std::string abstract = trimmed(*payload.abstract_text);
        if (!url.empty() && !abstract.empty()) {
            taken.insert(url);
            std::string title =
                payload.heading ? trimmed(*payload.heading) : "DuckDuckGo Instant Answer";
            hits.push_back({std::move(title), std::move(url), plain_text(abstract)});
        }
    }
    for (const InstantItem& item : payload.results)
        push_instant_item(item.first_url, item.text, hits, taken, max_results);
    for (const RelatedTopic& topic : payload.related_topics) {
        // A topic without Topics is itself an item; a group contributes only its members, and its
        // own FirstURL and Text are ignored.
        if (!topic.topics) {
            push_instant_item(topic.first_url, topic.text, hits, taken, max_results);
            continue;
        }
        for (const InstantItem& member : *topic.topics)
            push_instant_item(member.first_url, member.text, hits, taken, max_results);
    }
    if (hits.size() > max_results) hits.resize(max_results);
    return hits;
}

}  // namespace tools::web_search
