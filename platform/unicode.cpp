/*
 * Implements UTF-8 validation, decoding, cutting, trimming and character classes around one
 * decoder, decode_char. It reads a character or, for an invalid sequence, the length of its
 * maximal subpart, checking the second byte against classify_lead's range. Validation, lossy
 * decoding, counting, cutting and trimming build on decode_char's lengths, so they agree on how
 * invalid bytes split into replacement characters. Character classes use a fixed table or ICU
 * property lookups with an ASCII shortcut, and to_lower passes lossily decoded text to ICU's case
 * mapping.
 */
#include "platform/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "platform/ascii.h"

namespace platform {
namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte (Unicode Table 3-7); the
// bytes after it are plain continuation bytes.
struct LeadByte {
    std::size_t length;  // 0 for a byte that cannot start a sequence
    // These are inclusive bounds. The narrower ranges for E0, ED, F0 and F4 refuse overlong forms,
    // surrogates and values above U+10FFFF already at the second byte, so the subpart ends there.
    unsigned char second_low;
    unsigned char second_high;
};

// C0, C1, F5 to FF and every continuation byte get length 0, so each stands alone as a one-byte
// invalid subpart.
LeadByte classify_lead(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

DecodedChar decode_char(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {lead, 1, true};
    const LeadByte kind = classify_lead(lead);
    const DecodedChar invalid_first{kReplacementCharacter, 1, false};
    if (kind.length == 0 || pos + 1 >= bytes.size()) return invalid_first;

    const auto second = static_cast<unsigned char>(bytes[pos + 1]);
    if (second < kind.second_low || second > kind.second_high) return invalid_first;
    // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For E2 82 AC: 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    char32_t value = lead & (0x7F >> kind.length);
    value = (value << 6) | (second & 0x3F);
    for (std::size_t i = 2; i < kind.length; ++i) {
        // A missing or non-continuation byte ends the subpart before it. The first i bytes become
        // one U+FFFD, and the caller resumes at the byte that broke the sequence.
        if (pos + i >= bytes.size()) return {kReplacementCharacter, i, false};
        const auto next = static_cast<unsigned char>(bytes[pos + i]);
        if (!is_continuation(next)) return {kReplacementCharacter, i, false};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, kind.length, true};
}

// Picks the length by value and fills the lead and continuation bits; é (0xE9) gives 0xC0 | 3 =
// C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const DecodedChar c = decode_char(bytes, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

Utf8Prefix valid_utf8_prefix(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const DecodedChar c = decode_char(bytes, pos);
        if (c.valid) {
            pos += c.length;
            continue;
        }
        // Cut short by the end of the bytes, not by a wrong byte: more may complete it.
        const bool incomplete = pos + c.length == bytes.size() &&
                                classify_lead(static_cast<unsigned char>(bytes[pos])).length > 0;
        // "ab\xC3" fails at 2 with a one-byte subpart that reaches the end, and C3 is a lead, so
        // it is incomplete. "a\xFF" also reaches the end, but FF starts nothing, so it is an error
        // of length 1.
        if (incomplete) return {pos, std::nullopt};
        return {pos, c.length};
    }
    return {pos, std::nullopt};
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Copy the valid run in one piece; only invalid subparts are rewritten.
        std::size_t run_end = pos;
        DecodedChar c{};
        // `c` keeps the invalid character that ends the run, so its length tells how far to skip
        // below.
        while (run_end < bytes.size() && (c = decode_char(bytes, run_end)).valid) {
            run_end += c.length;
        }
        out.append(bytes.substr(pos, run_end - pos));
        if (run_end == bytes.size()) break;
        append_utf8(out, kReplacementCharacter);
        // One U+FFFD per maximal subpart: "\xC0\xAF" passes here twice, once per byte.
        pos = run_end + c.length;
    }
    return out;
}

std::vector<char32_t> characters_of(std::string_view text) {
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_char(text, at);
        characters.push_back(decoded.value);
        at += decoded.length;
    }
    return characters;
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    // Each invalid subpart counts as one character, matching the character count of the lossy
    // form.
    for (std::size_t pos = 0; pos < text.size(); pos += decode_char(text, pos).length) ++count;
    return count;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Only a character that starts within the three bytes before the limit can run
    // past it; a continuation byte that no such character covers stands alone.
    std::size_t start = max_bytes;
    // Walks back from the byte at the limit over at most three continuation bytes. For "a" plus
    // four 0x80 bytes with limit 3, it reaches 'a', which ends before the limit, so the cut stays
    // at 3.
    while (start + 3 > max_bytes && start > 0 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    // A lead whose character runs past the limit is dropped with it. For "aé€" with limit 5, the
    // walk backs up to the lead of € at 3, whose three bytes reach 6, so the result is "aé".
    if (!is_continuation(static_cast<unsigned char>(text[start])) &&
        start + decode_char(text, start).length > max_bytes) {
        return text.substr(0, start);
    }
    // Here the byte at the limit starts a character, or the bytes before it are stray
    // continuations, so the limit itself is a boundary.
    return text.substr(0, max_bytes);
}

std::string_view cut_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < max_chars && end < text.size(); ++n) {
        end += decode_char(text, end).length;
    }
    return text.substr(0, end);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    const auto ch = static_cast<UChar32>(c);
    switch (u_charType(ch)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION:
            return true;
        default:
            return u_hasBinaryProperty(ch, UCHAR_ALPHABETIC) ||
                   u_hasBinaryProperty(ch, UCHAR_JOIN_CONTROL);
    }
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const DecodedChar c = decode_char(text, start);
        // Stops at the first invalid byte, so white space after it is kept.
        if (!c.valid || !is_white_space(c.value)) break;
        start += c.length;
    }
    return text.substr(start);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the lead byte of the last character (at most four bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        // Decoding within text.substr(0, end) keeps a character from reading past end. The length
        // check requires it to end exactly at end, so a trailing stray continuation or truncated
        // sequence stops trimming. For "x\x80\xA0", the walk reaches x, which covers one byte
        // rather than three, so nothing is trimmed.
        const DecodedChar c = decode_char(text.substr(0, end), start);
        if (!c.valid || c.length != end - start || !is_white_space(c.value)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

// Text is blank when trimming the start consumes everything; an invalid byte stops trimming, so
// text that holds one is never blank.
bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

std::string to_lower(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) return ascii_lowercase(text);
    // Lossy decoding comes first, so ICU sees only valid UTF-8 and each invalid subpart comes out
    // as U+FFFD.
    const std::string valid = decode_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale: no language-specific rules such as Turkish dotless i.
    icu::CaseMap::utf8ToLower("", 0, valid, sink, nullptr, status);
    // ICU fails only on memory exhaustion; the text unchanged is the safest answer then.
    return U_SUCCESS(status) ? out : valid;
}

}  // namespace platform
