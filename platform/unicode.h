// UTF-8 text: validation, lossy decoding, characters, trimming and case mapping.
//
// "Character" means a Unicode scalar value throughout. Functions that take text
// expect UTF-8; where they meet an invalid sequence they treat it as one U+FFFD per
// maximal invalid subpart, the same split as `decode_utf8_lossy`. All functions are
// pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One character read from UTF-8 bytes: its value and how many bytes it took. An
// invalid sequence reads as U+FFFD covering its maximal subpart (at least one byte).
struct DecodedChar {
    char32_t value;
    std::size_t length;
    bool valid;
};

// The character that starts at byte `pos` of `bytes`; REQUIRES: pos < bytes.size().
DecodedChar decode_char(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 encoding of the scalar value `c` to `out`.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// How far `bytes` is valid UTF-8: the length of the valid prefix and, when an invalid
// sequence ends it, that sequence's length (its maximal subpart). `error_length` is
// none when all of `bytes` is valid or the rest is the start of a character that more
// bytes could complete.
struct Utf8Prefix {
    std::size_t valid_up_to;
    std::optional<std::size_t> error_length;
};
Utf8Prefix valid_utf8_prefix(std::string_view bytes);

// `bytes` as UTF-8 text with every maximal invalid subpart replaced by one U+FFFD
// (the split that Unicode recommends: "\xF0\x9F\x98" gives one U+FFFD, "\xC0\xAF"
// gives two, a surrogate "\xED\xA0\x80" gives three).
std::string decode_utf8_lossy(std::string_view bytes);

// The number of characters in `text`.
std::size_t count_chars(std::string_view text);

// The characters of `text`, one element each.
std::vector<char32_t> characters_of(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// The prefix of `text` holding its first `max_chars` characters (all of it when it
// has fewer).
std::string_view cut_to_chars(std::string_view text, std::size_t max_chars);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// True for the characters of general category Nd (decimal digits of any script).
bool is_decimal_digit(char32_t c);

// True for the characters that make up words: Alphabetic, marks (Mn, Mc, Me), Nd,
// connector punctuation (Pc) and Join_Control.
bool is_word_char(char32_t c);

// `text` without its leading and/or trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// True when `text` is empty or holds only White_Space characters.
bool is_blank(std::string_view text);

// The Unicode default full lower-case mapping of `text` (root locale, context-aware
// final sigma): "İ" gives "i̇", "ẞ" gives "ß". Invalid sequences become U+FFFD first.
// ICU's case data is loaded on the first call that meets a non-ASCII character.
std::string to_lower(std::string_view text);

}  // namespace platform
