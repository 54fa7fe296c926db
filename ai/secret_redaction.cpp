#include "ai/secret_redaction.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace ai {

namespace {

// An escape or percent triplet of the source text: its length there and the bytes it
// reads as.
struct Escape {
    std::size_t length;
    std::string bytes;
};

std::optional<char32_t> hex4_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t value = 0;
    for (char c : text.substr(at, 4)) {
        int digit = platform::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// "\uXXXX" at `at`, or two of them that make a surrogate pair, as one character.
std::optional<Escape> unicode_escape_at(std::string_view text, std::size_t at) {
    auto first = hex4_at(text, at + 2);
    if (!first || is_low_surrogate(*first)) return std::nullopt;
    Escape escape{6, {}};
    char32_t c = *first;
    if (is_high_surrogate(c)) {
        auto second = text.substr(at + 6, 2) == "\\u" ? hex4_at(text, at + 8) : std::nullopt;
        if (!second || !is_low_surrogate(*second)) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (*second - 0xDC00);
        escape.length = 12;
    }
    platform::append_utf8(escape.bytes, c);
    return escape;
}

std::optional<Escape> percent_triplet_at(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size()) return std::nullopt;
    int high = platform::hex_digit_value(text[at + 1]);
    int low = platform::hex_digit_value(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return Escape{3, std::string(1, static_cast<char>(high * 16 + low))};
}

// The escape or percent triplet that starts at `at`, if one does.
std::optional<Escape> escape_at(std::string_view text, std::size_t at) {
    static constexpr std::string_view SHORT_ESCAPES = "\"\\/bfnrt";
    static constexpr std::string_view SHORT_MEANINGS = "\"\\/\b\f\n\r\t";
    if (at + 1 >= text.size()) return std::nullopt;
    if (text[at] == '%') return percent_triplet_at(text, at);
    if (text[at] != '\\') return std::nullopt;
    if (text[at + 1] == 'u') return unicode_escape_at(text, at);
    std::size_t which = SHORT_ESCAPES.find(text[at + 1]);
    if (which == std::string_view::npos) return std::nullopt;
    return Escape{2, std::string(1, SHORT_MEANINGS[which])};
}

// Walks the secret through the text from one start. A source position can be read
// raw or as an escape, so several positions may have read the same part of the
// secret: reach_[k] holds those that have read its first k bytes, each once, which
// keeps a secret holding "\" or "%" from branching without bound.
class SecretMatcher {
public:
    explicit SecretMatcher(std::string_view secret) : secret_(secret), reach_(secret.size() + 1) {}

    // Whether a span that reads as the secret can start with byte `c`.
    bool could_start_with(char c) const { return c == secret_.front() || c == '\\' || c == '%'; }

    // The end of the longest span from `start` that reads as the secret.
    std::optional<std::size_t> longest_match(std::string_view text, std::size_t start) {
        reach_[0].push_back(start);
        std::size_t furthest = 0;
        for (std::size_t k = 0; k < secret_.size() && k <= furthest; ++k) {
            for (std::size_t at : reach_[k]) {
                if (at == text.size()) continue;
                advance(k, at + 1, text.substr(at, 1), furthest);
                if (auto escape = escape_at(text, at)) {
                    advance(k, at + escape->length, escape->bytes, furthest);
                }
            }
        }
        const auto& whole = reach_[secret_.size()];
        auto end = whole.empty() ? std::nullopt : std::optional(std::ranges::max(whole));
        for (std::size_t k = 0; k <= furthest; ++k) reach_[k].clear();
        return end;
    }

private:
    // Records that `bytes`, read from the source up to `end`, continue the first k bytes.
    void advance(std::size_t k, std::size_t end, std::string_view bytes, std::size_t& furthest) {
        if (!secret_.substr(k).starts_with(bytes)) return;
        auto& next = reach_[k + bytes.size()];
        if (std::ranges::find(next, end) == next.end()) next.push_back(end);
        furthest = std::max(furthest, k + bytes.size());
    }

    std::string_view secret_;
    std::vector<std::vector<std::size_t>> reach_;
};

}  // namespace

std::string redact_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    SecretMatcher matcher(secret);
    std::string redacted;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size();) {
        auto end =
            matcher.could_start_with(text[at]) ? matcher.longest_match(text, at) : std::nullopt;
        if (!end) {
            ++at;
            continue;
        }
        redacted.append(text, copied, at - copied).append("[redacted]");
        copied = at = *end;
    }
    if (redacted.empty()) return text;
    return redacted.append(text, copied);
}

}  // namespace ai
