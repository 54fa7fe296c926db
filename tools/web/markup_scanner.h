// Finding elements by class name in HTML without backtracking: the matches that the
// pattern
//   (?is)<(?:OPENERS)[^>]*class="[^"]*\bCLASS\b[^"]*"[^>]*(href="([^"]+)"[^>]*)?>(.*?)</(?:CLOSERS)>
// gives (the href part only when asked for), found in time n log n whatever the text
// holds. Letters compare without ASCII case; the word boundaries follow Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tools {

struct ElementPattern {
    std::vector<std::string_view> openers;  // tag names after "<", lower case
    std::string_view class_word;            // a whole word of the class attribute
    bool with_href = false;                 // an href="..." after the class attribute
    std::vector<std::string_view> closers;  // closing tags, such as "</a>"
};

struct ElementMatch {
    std::size_t start = 0;  // the "<" of the opening tag
    std::size_t end = 0;    // just after the closing tag
    std::string_view href;  // with_href only
    std::string_view inner;
};

// Yields the matches from left to right without overlap, as a regex engine's
// find-all would. Indexes the text once; holds views into it.
class MarkupScanner {
public:
    MarkupScanner(std::string_view text, const ElementPattern& pattern);

    std::optional<ElementMatch> next();

private:
    using Positions = std::vector<std::uint32_t>;

    void index();
    std::optional<ElementMatch> match_at(std::size_t start, std::size_t opener_length,
                                         std::size_t tag_end);
    std::optional<ElementMatch> close(std::size_t start, std::size_t after_attributes,
                                      std::string_view href);
    std::optional<std::string_view> href_before(std::size_t from, std::size_t tag_end);
    bool word_boundary(std::size_t pos) const;

    std::string_view text_;
    const ElementPattern& pattern_;
    Positions starts_, opener_lengths_, tag_ends_, quotes_, classes_, hrefs_, words_, closers_;
    std::vector<std::uint8_t> closer_lengths_;
    // For a tag end: every href="..." from this position on failed before it.
    std::unordered_map<std::size_t, std::size_t> failed_hrefs_from_;
    std::size_t next_start_ = 0;  // index into starts_
    std::size_t resume_ = 0;      // text position where the search goes on
};

}  // namespace tools
