/*
 * Finds the pattern's elements by indexing the text once and then answering each match with binary
 * searches over sorted position lists, instead of rescanning. index(), run by the constructor,
 * makes one left-to-right pass, so every list is in ascending order. It records every ">" and
 * quote, every class=" and href=", each whole-word class word and each opening and closing tag.
 * next() walks the opening tags; match_at picks a class value holding the word, href_before an
 * href when one is asked for, and close the tag end and first closer. resume_ and
 * failed_hrefs_from_ keep work from repeating.
 */
#include "tools/web/markup_scanner.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace tools {

namespace {

constexpr std::string_view CLASS_ATTRIBUTE = "class=\"";
constexpr std::string_view HREF_ATTRIBUTE = "href=\"";
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

bool matches_at(std::string_view text, std::size_t pos, std::string_view word) {
    return text.size() - pos >= word.size() &&
           platform::equals_ignoring_case(text.substr(pos, word.size()), word);
}

// The first position at or after `from`, or NONE.
std::size_t first_at(const std::vector<std::uint32_t>& positions, std::size_t from) {
    // Needs ascending positions, which index() gives; with {3, 9, 14}, from 10 gives 14 and from
    // 15 gives NONE.
    auto found = std::lower_bound(positions.begin(), positions.end(), from);
    return found == positions.end() ? NONE : *found;
}

}  // namespace

MarkupScanner::MarkupScanner(std::string_view text, const ElementPattern& pattern)
    : text_(text), pattern_(pattern) {
    index();
}

void MarkupScanner::index() {
    // class_word must not be empty, as front() needs a first byte.
    const char word_first = platform::ascii_lower(pattern_.class_word.front());
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const char c = platform::ascii_lower(text_[i]);
        const auto at = static_cast<std::uint32_t>(i);
        // Every ">" and quote counts, inside values or not, because the pattern's [^>] and [^"]
        // stop at any such byte.
        if (c == '>') tag_ends_.push_back(at);
        if (c == '"') quotes_.push_back(at);
        if (c == 'c' && matches_at(text_, i, CLASS_ATTRIBUTE)) classes_.push_back(at);
        if (c == 'h' && matches_at(text_, i, HREF_ATTRIBUTE)) hrefs_.push_back(at);
        // Checking both edges gives \bCLASS\b: for the word "item", "item-list" counts, since "-"
        // is not a word character, but "items" does not.
        if (c == word_first && matches_at(text_, i, pattern_.class_word) && word_boundary(i) &&
            word_boundary(i + pattern_.class_word.size())) {
            words_.push_back(at);
        }
        if (c != '<') continue;
        for (std::string_view closer : pattern_.closers) {
            if (matches_at(text_, i, closer)) {
                closers_.push_back(at);
                closer_lengths_.push_back(static_cast<std::uint8_t>(closer.size()));
                break;
            }
        }
        for (std::string_view opener : pattern_.openers) {
            // Matched after the "<"; like the pattern, nothing is required after the name, so an
            // opener "a" also starts at "<abbr".
            if (matches_at(text_, i + 1, opener)) {
                starts_.push_back(at);
                opener_lengths_.push_back(static_cast<std::uint32_t>(opener.size()));
                break;
            }
        }
    }
}

// A Unicode word boundary between the characters before and at `pos`.
bool MarkupScanner::word_boundary(std::size_t pos) const {
    bool before = false;
    if (pos > 0) {
        // Steps back over up to three continuation bytes to the lead byte of the character before
        // pos; for "é" (C3 A9) it lands on C3, whose two-byte length reaches pos.
        std::size_t lead = pos - 1;
        while (lead > 0 && pos - lead < 4 && (static_cast<unsigned char>(text_[lead]) & 0xC0) == 0x80)
            --lead;
        platform::DecodedChar c = platform::decode_char(text_, lead);
        before = c.valid && lead + c.length == pos && platform::is_word_char(c.value);
    }
    bool after = false;
    if (pos < text_.size()) {
        platform::DecodedChar c = platform::decode_char(text_, pos);
        after = c.valid && platform::is_word_char(c.value);
    }
    // A boundary lies where exactly one side is a word character; a side beyond the text counts as
    // not one.
    return before != after;
}

std::optional<ElementMatch> MarkupScanner::next() {
    while (next_start_ < starts_.size()) {
        const std::size_t index = next_start_++;
        const std::size_t start = starts_[index];
        // Starts inside an earlier match, or inside a tag that already failed, are skipped, which
        // keeps matches from overlapping.
        if (start < resume_) continue;
        // The opening tag runs to the first ">"; without one nothing later matches.
        const std::size_t tag_end = first_at(tag_ends_, start + 1);
        if (tag_end == NONE) break;
        if (auto match = match_at(start, opener_lengths_[index], tag_end)) {
            resume_ = match->end;
            return match;
        }
        // Every later start inside this tag has only a subset of its class attributes.
        resume_ = tag_end;
    }
    next_start_ = starts_.size();
    return std::nullopt;
}

// Tries the class attributes of the opening tag from the last to the first, as the
// greedy "[^>]*" before them does.
std::optional<ElementMatch> MarkupScanner::match_at(std::size_t start, std::size_t opener_length,
                                                    std::size_t tag_end) {
    const std::size_t first = start + 1 + opener_length;
    auto from = std::lower_bound(classes_.begin(), classes_.end(), first);
    auto to = std::lower_bound(from, classes_.end(), tag_end);
    for (auto candidate = to; candidate != from;) {
        const std::size_t value = *--candidate + CLASS_ATTRIBUTE.size();
        if (value > tag_end) continue;
        // The value ends at the next quote even past tag_end, since [^"]* may cross a ">".
        const std::size_t value_end = first_at(quotes_, value);
        if (value_end == NONE) continue;
        const std::size_t word = first_at(words_, value);
        // The first whole word at or after the value must end before its closing quote; otherwise
        // the value does not hold it.
        if (word == NONE || word + pattern_.class_word.size() > value_end) continue;
        if (!pattern_.with_href) {
            if (auto match = close(start, value_end + 1, {})) return match;
            continue;
        }
        const std::size_t attributes_end = first_at(tag_ends_, value_end + 1);
        if (attributes_end == NONE) continue;
        if (auto href = href_before(value_end + 1, attributes_end)) {
            if (auto match = close(start, href->data() + href->size() - text_.data() + 1, *href))
                return match;
        }
    }
    return std::nullopt;
}

// The last href="..." in [from, tag_end) with a non-empty value that a closing tag
// can follow; each href is tried once for a given tag end.
std::optional<std::string_view> MarkupScanner::href_before(std::size_t from, std::size_t tag_end) {
    auto [memo, inserted] = failed_hrefs_from_.try_emplace(tag_end, tag_end);
    const std::size_t upto = memo->second;
    auto low = std::lower_bound(hrefs_.begin(), hrefs_.end(), from);
    auto high = std::lower_bound(low, hrefs_.end(), upto);
    for (auto candidate = high; candidate != low;) {
        const std::size_t value = *--candidate + HREF_ATTRIBUTE.size();
        if (value > tag_end) continue;
        const std::size_t value_end = first_at(quotes_, value);
        if (value_end == NONE || value_end == value) continue;
        const std::size_t gt = first_at(tag_ends_, value_end + 1);
        // The same ">" and closer that close() will look for must exist, so a returned href always
        // leads to a match.
        if (gt == NONE || first_at(closers_, gt + 1) == NONE) continue;
        // Going from the right returns the last href, as the greedy [^>]* before it would.
        return text_.substr(value, value_end - value);
    }
    // Every href from `from` on failed for this tag end; a failed call with from 50 makes a later
    // call with from 20 search only [20, 50).
    memo->second = std::min(upto, from);
    return std::nullopt;
}

// The rest after the attributes: the first ">" and the first closing tag after it.
std::optional<ElementMatch> MarkupScanner::close(std::size_t start, std::size_t after_attributes,
                                                 std::string_view href) {
    // The first ">" ends the opening tag, and the lazy (.*?) stops at the first closer after it.
    const std::size_t gt = first_at(tag_ends_, after_attributes);
    if (gt == NONE) return std::nullopt;
    auto closer = std::lower_bound(closers_.begin(), closers_.end(), gt + 1);
    if (closer == closers_.end()) return std::nullopt;
    const std::size_t closer_at = *closer;
    const std::size_t closer_length = closer_lengths_[closer - closers_.begin()];
    return ElementMatch{start, closer_at + closer_length, href,
                        text_.substr(gt + 1, closer_at - gt - 1)};
}

}  // namespace tools
