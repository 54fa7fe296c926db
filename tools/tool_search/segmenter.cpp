/*
 * Cuts text into words. The constructor loads "word frequency" lines into a sorted table of
 * ideograph-only entries. `cut` splits text into runs of one character class, and each ideograph
 * run is cut by dynamic programming over lookups in that table. The table, the log of the total
 * frequency and the longest word length are fixed after construction and are read by every call.
 */
#include "tools/tool_search/segmenter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/unicode.h"

namespace embedded {
std::string_view jieba_dictionary();
}

namespace tools {
namespace {

enum class CharClass { Ideograph, AsciiWord, Space, Other };

bool is_ideograph(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

CharClass classify(char32_t c) {
    if (is_ideograph(c)) return CharClass::Ideograph;
    // Only ASCII values reach isalnum; the extra punctuation keeps tokens such as "c++" or "v1.2"
    // in one piece.
    if (c < 0x80 &&
        (std::isalnum(static_cast<int>(c)) ||
         std::string_view("+#&._%-").find(static_cast<char>(c)) != std::string_view::npos)) {
        return CharClass::AsciiWord;
    }
    if (platform::is_white_space(c)) return CharClass::Space;
    return CharClass::Other;
}

// Counts scalars into `characters` while they are ideographs; an empty word gives false, so it is
// never stored.
bool all_ideographs(std::string_view word, std::size_t& characters) {
    characters = 0;
    for (std::size_t at = 0; at < word.size(); ++characters) {
        const auto scalar = platform::decode_char(word, at);
        if (!is_ideograph(scalar.value)) return false;
        at += scalar.length;
    }
    return characters > 0;
}

}  // namespace

Segmenter::Segmenter(std::string_view dictionary) {
    double total = 0;
    while (!dictionary.empty()) {
        // For the last line find gives npos; min clamps it to the size, so a final line without a
        // line feed is still read.
        const std::size_t end = std::min(dictionary.find('\n'), dictionary.size());
        const std::string_view line = dictionary.substr(0, end);
        // Passes the line feed; on the last line min keeps the removal within the text and empties
        // it.
        dictionary.remove_prefix(std::min(end + 1, dictionary.size()));
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view word = line.substr(0, space);
        const std::string_view rest = line.substr(space + 1);
        std::uint32_t frequency = 0;
        // A missing, non-numeric or out-of-range count leaves frequency at 0; parsing stops at the
        // space before any tag.
        std::from_chars(rest.data(), rest.data() + rest.size(), frequency);
        // Every line's count joins the total, including words dropped below for holding other
        // characters.
        total += frequency;
        std::size_t characters = 0;
        // Zero counts are left out because log(0) would be minus infinity in the scoring.
        if (frequency > 0 && all_ideographs(word, characters)) {
            entries_.push_back({word, frequency});
            longest_word_ = std::max(longest_word_, characters);
        }
    }
    // Sorted so that frequency_of can binary search; lower_bound finds the first of any duplicate
    // words.
    std::ranges::sort(entries_, {}, &Entry::word);
    // An empty or all-zero dictionary gives log 1 = 0 rather than log 0.
    log_total_ = std::log(std::max(total, 1.0));
}

const Segmenter& Segmenter::shared() {
    static const Segmenter segmenter(embedded::jieba_dictionary());
    return segmenter;
}

std::uint32_t Segmenter::frequency_of(std::string_view word) const {
    const auto found = std::ranges::lower_bound(entries_, word, {}, &Entry::word);
    return found != entries_.end() && found->word == word ? found->frequency : 0;
}

std::vector<std::string_view> Segmenter::cut(std::string_view text) const {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto first = platform::decode_char(text, at);
        const CharClass kind = classify(first.value);
        std::size_t end = at + first.length;
        if (kind != CharClass::Other) {
            while (end < text.size()) {
                const auto next = platform::decode_char(text, end);
                // The first character's class decides the run, which ends at the first character
                // of another class; an Other character never starts a longer run.
                if (classify(next.value) != kind) break;
                end += next.length;
            }
        }
        const std::string_view run = text.substr(at, end - at);
        if (kind == CharClass::Ideograph) {
            cut_ideographs(run, words);
        } else {
            words.push_back(run);
        }
        at = end;
    }
    return words;
}

// The most likely cut of a run of ideographs: each step takes the word that
// maximises the summed log-frequency of the rest of the run (ties go to the
// longer word); a character that starts no dictionary word stands alone.
void Segmenter::cut_ideographs(std::string_view run, std::vector<std::string_view>& words) const {
    // offsets[i] is the byte start of character i, with the run's end appended; two three-byte
    // ideographs give {0, 3, 6} and count 2.
    std::vector<std::size_t> offsets{0};
    for (std::size_t at = 0; at < run.size();) {
        at += platform::decode_char(run, at).length;
        offsets.push_back(at);
    }
    const std::size_t count = offsets.size() - 1;
    std::vector<double> score(count + 1, 0.0);
    // score[count] stays 0, the score of an empty rest.
    std::vector<std::size_t> word_end(count + 1, count);
    // Scores run from the last character backwards, so score[end] is final for every end after
    // start.
    for (std::size_t start = count; start-- > 0;) {
        score[start] = -std::numeric_limits<double>::infinity();
        const std::size_t last = std::min(count, start + longest_word_);
        const auto consider = [&](std::size_t end, std::uint32_t frequency) {
            const double candidate =
                std::log(static_cast<double>(frequency)) - log_total_ + score[end];
            // Ends are tried in increasing order, so >= gives ties to the longer word. With
            // log_total_ = log 1000, "AB" at 10 scores log 0.01 ≈ −4.6, and "A" and "B" at 50 each
            // score 2·log 0.05 ≈ −6.0, so "AB" wins.
            if (candidate >= score[start]) {
                score[start] = candidate;
                word_end[start] = end;
            }
        };
        for (std::size_t end = start + 1; end <= last; ++end) {
            const auto frequency =
                frequency_of(run.substr(offsets[start], offsets[end] - offsets[start]));
            if (frequency > 0) consider(end, frequency);
        }
        // With no dictionary word starting here, the lone character gets frequency 1, so every
        // start has a finite score and a word end.
        if (std::isinf(score[start])) consider(start + 1, 1);
    }
    // Each jump covers at least one character, so the walk ends at count.
    for (std::size_t start = 0; start < count; start = word_end[start]) {
        words.push_back(run.substr(offsets[start], offsets[word_end[start]] - offsets[start]));
    }
}

}  // namespace tools
