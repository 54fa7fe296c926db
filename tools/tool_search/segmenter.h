// Cutting text into words, with a dictionary for Chinese.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tools {

// Splits text into words in text order:
// - a run of CJK ideographs is cut into dictionary words along the most likely
//   path (word frequencies); an ideograph of no dictionary word stands alone,
//   and nothing is guessed beyond the dictionary;
// - a run of ASCII letters, digits and "+#&._%-" is one word ("send-email",
//   "v1.2", "c++");
// - a run of white space is one piece;
// - every other character is a word of its own.
// Immutable after construction; `cut` may be called from any thread.
class Segmenter {
public:
    // `dictionary`: lines "word frequency [tag]", as in the built-in one. The
    // text must outlive the segmenter (words are views into it).
    explicit Segmenter(std::string_view dictionary);

    // The process's one segmenter over the built-in dictionary, loaded on the
    // first call (safe against concurrent first calls).
    static const Segmenter& shared();

    // The pieces of `text` (views into it); concatenated they give `text` back.
    std::vector<std::string_view> cut(std::string_view text) const;

private:
    struct Entry {
        std::string_view word;
        std::uint32_t frequency;
    };

    void cut_ideographs(std::string_view run, std::vector<std::string_view>& words) const;
    std::uint32_t frequency_of(std::string_view word) const;

    std::vector<Entry> entries_;    // ideograph-only words, sorted by word
    double log_total_ = 0;          // log of the sum of all frequencies
    std::size_t longest_word_ = 1;  // in characters
};

}  // namespace tools
