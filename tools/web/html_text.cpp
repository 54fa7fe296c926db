#include "tools/web/html_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace tools {

namespace {

// True when `text` holds the lower-case `word` at `pos`, ASCII letters compared
// without case.
bool matches_at(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (platform::ascii_lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The length of the White_Space character at `pos`, or 0 when there is none there.
std::size_t white_space_length(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return is_ascii_white_space(byte) ? 1 : 0;
    platform::DecodedChar c = platform::decode_char(text, pos);
    return c.valid && platform::is_white_space(c.value) ? c.length : 0;
}

// The first place at or after `from` where `word` (which starts with a byte that has
// no case, such as "<") stands, letters compared without case; npos when none.
std::size_t find_ignoring_case(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t pos = text.find(word.front(), from); pos != std::string_view::npos;
         pos = text.find(word.front(), pos + 1)) {
        if (matches_at(text, pos, word)) return pos;
    }
    return std::string_view::npos;
}

// The end of the run of White_Space characters that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t length = white_space_length(text, pos);
        if (length == 0) break;
        pos += length;
    }
    return pos;
}

// The end of the run of other characters that starts at `pos`.
std::size_t skip_word(std::string_view text, std::size_t pos) {
    while (pos < text.size() && white_space_length(text, pos) == 0) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        pos += byte < 0x80 ? 1 : platform::decode_char(text, pos).length;
    }
    return pos;
}

// The result of a replacing pass: `out` (the text before `done`, rewritten) with the
// rest of `input` after it; `input` itself, not copied, when nothing was replaced.
std::string finish(std::string input, std::string out, std::size_t done) {
    if (done == 0) return input;
    out.append(std::string_view(input).substr(done));
    return out;
}

// Each element "<NAME...>...</NAME>" (the opening tag's name as a prefix, the first
// closing tag after it) replaced by one space.
std::string remove_elements(std::string input, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    while (true) {
        std::size_t start = find_ignoring_case(text, open, done);
        if (start == std::string_view::npos) break;
        std::size_t tag_end = text.find('>', start + open.size());
        if (tag_end == std::string_view::npos) break;
        std::size_t closing = find_ignoring_case(text, close, tag_end + 1);
        // Without a closing tag here there is none after any later opening tag either.
        if (closing == std::string_view::npos) break;
        out.append(text.substr(done, start - done));
        out += ' ';
        done = closing + close.size();
    }
    return finish(std::move(input), std::move(out), done);
}

std::string remove_comments(std::string input) {
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    while (true) {
        std::size_t start = text.find("<!--", done);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find("-->", start + 4);
        if (end == std::string_view::npos) break;
        out.append(text.substr(done, start - done));
        done = end + 3;
    }
    return finish(std::move(input), std::move(out), done);
}

// Every tag that `match_tag` accepts replaced by `replacement`; `match_tag` gives the
// end of the tag that starts at a "<", or npos.
template <class MatchTag>
std::string replace_matching_tags(std::string input, std::string_view replacement,
                                  MatchTag match_tag) {
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        std::size_t end = match_tag(text, lt);
        if (end == std::string_view::npos) continue;
        out.append(text.substr(done, lt - done));
        out.append(replacement);
        done = end;
        lt = end - 1;
    }
    return finish(std::move(input), std::move(out), done);
}

// "<", white space, "br", white space, an optional "/", ">".
std::size_t line_break_tag_end(std::string_view text, std::size_t lt) {
    std::size_t pos = skip_white_space(text, lt + 1);
    if (!matches_at(text, pos, "br")) return std::string_view::npos;
    pos = skip_white_space(text, pos + 2);
    if (pos < text.size() && text[pos] == '/') ++pos;
    return pos < text.size() && text[pos] == '>' ? pos + 1 : std::string_view::npos;
}

// "</", white space, one of the block names, white space, ">".
std::size_t block_end_tag_end(std::string_view text, std::size_t lt) {
    static constexpr std::array<std::string_view, 12> NAMES = {
        "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article"};
    if (!matches_at(text, lt, "</")) return std::string_view::npos;
    std::size_t start = skip_white_space(text, lt + 2);
    for (std::string_view name : NAMES) {
        if (!matches_at(text, start, name)) continue;
        std::size_t pos = skip_white_space(text, start + name.size());
        if (pos < text.size() && text[pos] == '>') return pos + 1;
    }
    return std::string_view::npos;
}

std::string replace_tags(std::string input, std::string_view replacement) {
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    for (std::size_t lt = text.find('<', done); lt != std::string_view::npos;
         lt = text.find('<', done)) {
        std::size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break;  // no tag here or later
        if (gt == lt + 1) {                       // "<>" is no tag
            out.append(text.substr(done, lt + 1 - done));
            done = lt + 1;
            continue;
        }
        out.append(text.substr(done, lt - done));
        out.append(replacement);
        done = gt + 1;
    }
    return finish(std::move(input), std::move(out), done);
}

std::string replace_all(std::string input, std::string_view from, std::string_view to) {
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    for (std::size_t pos = text.find(from); pos != std::string_view::npos;
         pos = text.find(from, done)) {
        out.append(text.substr(done, pos - done));
        out.append(to);
        done = pos + from.size();
    }
    return finish(std::move(input), std::move(out), done);
}

// A numeric reference's digits read in `base`: the character, or none when it must
// be removed.
std::optional<char32_t> referenced_char(std::string_view digits, int base) {
    for (char c : digits) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// Every "PREFIX DIGITS ;" replaced by its character (or removed), where `digit_end`
// gives the end of the digit run that starts at a position.
template <class DigitEnd>
std::string decode_numeric_references(std::string input, std::string_view prefix, int base,
                                      DigitEnd digit_end) {
    const std::string_view text = input;
    std::string out;
    std::size_t done = 0;
    for (std::size_t amp = text.find(prefix); amp != std::string_view::npos;
         amp = text.find(prefix, amp + 1)) {
        std::size_t digits = amp + prefix.size();
        std::size_t end = digit_end(text, digits);
        if (end == digits || end >= text.size() || text[end] != ';') continue;
        out.append(text.substr(done, amp - done));
        if (auto c = referenced_char(text.substr(digits, end - digits), base))
            platform::append_utf8(out, *c);
        done = end + 1;
        amp = end;
    }
    return finish(std::move(input), std::move(out), done);
}

std::size_t decimal_digits_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        platform::DecodedChar c = platform::decode_char(text, pos);
        if (!c.valid || !platform::is_decimal_digit(c.value)) break;
        pos += c.length;
    }
    return pos;
}

std::size_t hex_digits_end(std::string_view text, std::size_t pos) {
    auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    while (pos < text.size() && is_hex(text[pos])) ++pos;
    return pos;
}

// Appends the words of `text` joined by single spaces; false when it has none.
bool append_words(std::string& out, std::string_view text) {
    bool any = false;
    std::size_t pos = 0;
    while (true) {
        pos = skip_white_space(text, pos);
        if (pos >= text.size()) break;
        std::size_t end = skip_word(text, pos);
        if (any) out += ' ';
        out.append(text.substr(pos, end - pos));
        any = true;
        pos = end;
    }
    return any;
}

// Lines with their words joined by single spaces, runs of blank lines folded into
// one, the whole trimmed.
std::string fold_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_blank = false;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t mark = out.size();
        if (start > 0) out += '\n';
        bool blank = !append_words(out, piece);
        if (blank && previous_blank) out.resize(mark);
        previous_blank = blank;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string_view trimmed = platform::trim_white_space(out);
    const std::size_t leading = static_cast<std::size_t>(trimmed.data() - out.data());
    out.resize(leading + trimmed.size());
    out.erase(0, leading);
    return out;
}

// The entity decoding of decode_html_entities, on a text it may reuse.
std::string decode_entities(std::string text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> NAMED = {{
        {"&nbsp;", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
    }};
    for (const auto& [name, replacement] : NAMED) text = replace_all(std::move(text), name, replacement);
    text = decode_numeric_references(std::move(text), "&#", 10, decimal_digits_end);
    return decode_numeric_references(std::move(text), "&#x", 16, hex_digits_end);
}

}  // namespace

namespace web_search {

std::string decode_html_entities(std::string_view text) { return decode_entities(std::string(text)); }

std::string clean_html_text(std::string_view markup) {
    return decode_entities(replace_tags(std::string(markup), " "));
}

std::string normalize_line(std::string_view text) {
    std::string out;
    append_words(out, text);
    return out;
}

}  // namespace web_search

namespace web_fetch {

std::string html_to_text(std::string_view html) {
    std::string text(html);
    for (std::string_view name : {"script", "style", "noscript"})
        text = remove_elements(std::move(text), name);
    text = remove_comments(std::move(text));
    text = replace_matching_tags(std::move(text), "\n", line_break_tag_end);
    text = replace_matching_tags(std::move(text), "\n", block_end_tag_end);
    text = replace_tags(std::move(text), " ");
    return fold_lines(decode_entities(std::move(text)));
}

}  // namespace web_fetch

}  // namespace tools
