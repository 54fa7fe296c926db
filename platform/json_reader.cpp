/*
 * Parses JSON text into a Json value with a recursive-descent Parser and reports the first fault
 * as a message with a line and column. parse_json builds one Parser over the text and options;
 * parse reads one value and then requires that only white space follows. parse_value dispatches to
 * parse_array and parse_object, which carry a depth so nesting stops at max_depth, and to
 * parse_string, which copies plain runs and valid UTF-8 in bulk and hands escapes to parse_escape.
 * Numbers become unsigned or signed 64-bit integers when they fit and doubles otherwise, and
 * duplicate object keys keep their last value unless the caller's rule rejects them.
 */
#include "platform/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/huge_pages.h"
#include "platform/json_plain_run.h"
#include "platform/unicode.h"

namespace platform {
namespace {

// Each fault maps to one fixed message in fault_text; duplicate keys are the only fault whose
// message is built from the input.
enum class Fault {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_some_ident,
    expected_some_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_while_parsing_string,
    key_must_be_a_string,
    lone_leading_surrogate_in_hex_escape,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit_exceeded,
};

std::string_view fault_text(Fault fault) {
    switch (fault) {
        case Fault::eof_while_parsing_list:
            return "EOF while parsing a list";
        case Fault::eof_while_parsing_object:
            return "EOF while parsing an object";
        case Fault::eof_while_parsing_string:
            return "EOF while parsing a string";
        case Fault::eof_while_parsing_value:
            return "EOF while parsing a value";
        case Fault::expected_colon:
            return "expected `:`";
        case Fault::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case Fault::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case Fault::expected_some_ident:
            return "expected ident";
        case Fault::expected_some_value:
            return "expected value";
        case Fault::invalid_escape:
            return "invalid escape";
        case Fault::invalid_number:
            return "invalid number";
        case Fault::number_out_of_range:
            return "number out of range";
        case Fault::invalid_unicode_code_point:
            return "invalid unicode code point";
        case Fault::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Fault::key_must_be_a_string:
            return "key must be a string";
        case Fault::lone_leading_surrogate_in_hex_escape:
            return "lone leading surrogate in hex escape";
        case Fault::trailing_comma:
            return "trailing comma";
        case Fault::trailing_characters:
            return "trailing characters";
        case Fault::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
        case Fault::recursion_limit_exceeded:
            return "recursion limit exceeded";
    }
    // Reached only for a value outside the enumerators, since every listed case returns.
    return "invalid JSON";
}

// At most 127 containers nest: enter refuses one whose depth, counting the outermost as 0, reaches
// 127; scalars never call enter.
constexpr std::size_t max_depth = 128;
// A plain run of a string at least this long gets a buffer backed by huge pages.
constexpr std::size_t kLargeRun = std::size_t{1} << 20;

// A recursive-descent parser that builds the value in place. Every method returns false
// after recording the first fault; the position of a fault is either the byte just
// consumed ("at") or the byte about to be read ("ahead"), as the messages expect.
class Parser {
public:
    Parser(std::string_view text, const JsonParseOptions& options)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          options_(options) {}

    std::expected<Json, JsonParseError> parse() {
        Json value;
        if (!parse_value(value, 0)) return std::unexpected(std::move(*error_));
        // Trailing white space is allowed; any other byte after the value is a trailing_characters
        // fault placed at that byte.
        if (skip_white_space()) {
            fail_ahead(Fault::trailing_characters);
            return std::unexpected(std::move(*error_));
        }
        return value;
    }

private:
    // Skips white space; true when a byte follows.
    bool skip_white_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
        return p_ < end_;
    }

    bool fail_at_offset(std::size_t offset, std::string message) {
        JsonParseError error{std::move(message), 1, 0};
        for (const char* c = begin_; c < begin_ + offset; ++c) {
            if (*c == '\n') {
                ++error.line;
                error.column = 0;
            } else {
                ++error.column;
            }
        }
        error.message += fmt::format(" at line {} column {}", error.line, error.column);
        error_ = std::move(error);
        return false;
    }
    // The fault lies in the byte just consumed.
    bool fail_at(Fault fault) {
        return fail_at_offset(p_ - begin_, std::string(fault_text(fault)));
    }
    // The fault lies in the next byte (or at the end).
    bool fail_ahead(Fault fault) {
        // Clamped to the text length so that a fault at the end reports the last byte; in "[1,]"
        // p_ at ']' (index 3) gives offset 4, column 4, which is the ']'.
        const std::size_t offset = std::min<std::size_t>(end_ - begin_, p_ - begin_ + 1);
        return fail_at_offset(offset, std::string(fault_text(fault)));
    }

    bool parse_value(Json& out, std::size_t depth) {
        // Only the first byte is examined here; literals, strings and containers consume it
        // themselves, while a number is read starting from it.
        if (!skip_white_space()) return fail_ahead(Fault::eof_while_parsing_value);
        switch (*p_) {
            case 'n':
                ++p_;
                // The value is stored before the rest of the word is checked; on a fault the
                // partly built tree is discarded by parse.
                out = nullptr;
                return parse_ident("ull");
            case 't':
                ++p_;
                out = true;
                return parse_ident("rue");
            case 'f':
                ++p_;
                out = false;
                return parse_ident("alse");
            case '"': {
                ++p_;
                std::string text;
                if (!parse_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case '[':
                return parse_array(out, depth);
            case '{':
                return parse_object(out, depth);
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
                return fail_ahead(Fault::expected_some_value);
        }
    }

    bool parse_ident(std::string_view rest) {
        for (char expected : rest) {
            // A short word at the end such as "tru" is an EOF fault, while a wrong byte, as in
            // "trux", is expected_some_ident at that byte.
            if (p_ == end_) return fail_at(Fault::eof_while_parsing_value);
            if (*p_++ != expected) return fail_at(Fault::expected_some_ident);
        }
        return true;
    }

    bool enter(std::size_t depth) {
        // Checked before the opening bracket is consumed, so the fault points at that bracket.
        if (depth + 1 >= max_depth) return fail_ahead(Fault::recursion_limit_exceeded);
        ++p_;
        return true;
    }

    // Moves to the next element of a container: past the comma after the previous one,
    // or sets `more` to false at the closing bracket.
    bool next_item(char close, bool first, Fault eof, Fault no_comma, bool& more) {
        if (!skip_white_space()) return fail_ahead(eof);
        // The closing bracket ends the container even straight after the opening one, so [] and {}
        // are empty, and the first element needs no comma.
        more = *p_ != close;
        if (!more || first) return true;
        if (*p_ != ',') return fail_ahead(no_comma);
        ++p_;
        if (!skip_white_space()) return fail_ahead(Fault::eof_while_parsing_value);
        // After a comma another element must start, so "[1,]" is a trailing_comma fault rather
        // than an expected value.
        if (*p_ == close) return fail_ahead(Fault::trailing_comma);
        return true;
    }

    bool parse_array(Json& out, std::size_t depth) {
        if (!enter(depth)) return false;
        out = Json::array();
        // Elements are parsed straight into the array's own storage, taking back() after each
        // emplace_back so a reallocation leaves no stale reference.
        auto& elements = *out.get_ptr<Json::array_t*>();
        while (true) {
            bool more = false;
            // elements.empty() marks the first element, since an element is appended before each
            // parse.
            if (!next_item(']', elements.empty(), Fault::eof_while_parsing_list,
                           Fault::expected_list_comma_or_end, more)) {
                return false;
            }
            if (!more) break;
            elements.emplace_back();
            if (!parse_value(elements.back(), depth + 1)) return false;
        }
        ++p_;
        return true;
    }

    bool parse_object(Json& out, std::size_t depth) {
        if (!enter(depth)) return false;
        out = Json::object();
        auto& members = *out.get_ptr<Json::object_t*>();
        bool first = true;
        std::string key;
        while (true) {
            bool more = false;
            if (!next_item('}', first, Fault::eof_while_parsing_object,
                           Fault::expected_object_comma_or_end, more)) {
                return false;
            }
            if (!more) break;
            first = false;
            if (*p_ != '"') return fail_ahead(Fault::key_must_be_a_string);
            ++p_;
            // The key buffer is reused for every member; try_emplace moves from it only when it
            // inserts, and clear() resets it either way.
            key.clear();
            if (!parse_string(key)) return false;
            auto [slot, inserted] = members.try_emplace(std::move(key));
            // Without a rule, or when the rule returns false, the existing slot is reused and
            // parse_value overwrites it, so the last duplicate wins; the depth passed is the
            // object's own, 0 for a top-level object.
            if (!inserted && options_.reject_duplicate_key &&
                options_.reject_duplicate_key(depth, slot->first)) {
                // Placed at the key's closing quote, the byte just consumed.
                return fail_at_offset(p_ - begin_,
                                      fmt::format("duplicate field `{}`", slot->first));
            }
            if (!skip_white_space()) return fail_ahead(Fault::eof_while_parsing_object);
            if (*p_ != ':') return fail_ahead(Fault::expected_colon);
            ++p_;
            if (!parse_value(slot->second, depth + 1)) return false;
        }
        ++p_;
        return true;
    }

    // Reads the rest of a string whose opening quote has been consumed.
    bool parse_string(std::string& out) {
        while (true) {
            // Each pass of the outer loop collects one stretch of bytes kept as they stand, then
            // deals with the byte that ended it.
            const char* run = p_;
            while (p_ < end_) {
                p_ += json_plain_run(std::string_view(p_, end_ - p_));
                if (p_ == end_) break;
                if (static_cast<unsigned char>(*p_) < 0x80) break;  // '"', '\\' or a control
                // A byte of 0x80 or above must begin one valid UTF-8 character as decode_char
                // reads it, and the whole character is kept unchanged.
                const DecodedChar c =
                    decode_char(std::string_view(begin_, end_ - begin_), p_ - begin_);
                // Reported at the first byte of the bad sequence.
                if (!c.valid) return fail_ahead(Fault::invalid_unicode_code_point);
                p_ += c.length;
            }
            // A run of 1 MiB or more first moves `out` into a huge-page buffer sized for the
            // append, so a 3 MiB string without escapes is copied once into one buffer.
            if (static_cast<std::size_t>(p_ - run) >= kLargeRun)
                reserve_with_huge_pages(out, out.size() + static_cast<std::size_t>(p_ - run));
            out.append(run, p_);
            // Text that ends inside a string reports its last byte.
            if (p_ == end_) return fail_at(Fault::eof_while_parsing_string);
            const char c = *p_++;
            if (c == '"') return true;
            // Only '"', '\\' and bytes below 0x20 stop a run, so anything else reaching here is a
            // raw control byte.
            if (c != '\\') return fail_at(Fault::control_character_while_parsing_string);
            if (!parse_escape(out)) return false;
        }
    }

    bool parse_escape(std::string& out) {
        if (p_ == end_) return fail_at(Fault::eof_while_parsing_string);
        switch (*p_++) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                return parse_unicode_escape(out);
            default:
                return fail_at(Fault::invalid_escape);
        }
    }

    bool read_hex4(std::uint32_t& value) {
        // With fewer than four bytes left the position jumps to the end, so the EOF fault reports
        // the last byte.
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail_at(Fault::eof_while_parsing_string);
        }
        value = 0;
        bool valid = true;
        // All four bytes are consumed even after a bad digit (a negative hex_digit_value), so an
        // invalid escape is reported at the fourth byte of the group.
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(p_[i]);
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        p_ += 4;
        return valid || fail_at(Fault::invalid_escape);
    }

    // After "\u": one code point, or a surrogate pair written as two escapes.
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t first = 0;
        if (!read_hex4(first)) return false;
        // A trailing surrogate (DC00 to DFFF) cannot begin a pair and is refused.
        if (first >= 0xDC00 && first <= 0xDFFF) {
            return fail_at(Fault::lone_leading_surrogate_in_hex_escape);
        }
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(out, static_cast<char32_t>(first));
            return true;
        }
        for (char expected : {'\\', 'u'}) {
            if (p_ == end_) return fail_at(Fault::eof_while_parsing_string);
            if (*p_++ != expected) return fail_at(Fault::unexpected_end_of_hex_escape);
        }
        std::uint32_t second = 0;
        if (!read_hex4(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) {
            return fail_at(Fault::lone_leading_surrogate_in_hex_escape);
        }
        append_utf8(out,
                    static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
        return true;
    }

    // Skips a run of decimal digits; true when there was at least one.
    bool skip_digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > start;
    }

    // A digit must follow at the current position.
    bool expect_digits() {
        // A missing digit consumes the offending byte so that the fault names it: "-x" reports the
        // 'x', and "1e" at the end reports EOF at the 'e'.
        if (p_ == end_) return fail_at(Fault::eof_while_parsing_value);
        if (*p_ < '0' || *p_ > '9') {
            ++p_;
            return fail_at(Fault::invalid_number);
        }
        skip_digits();
        return true;
    }

    bool parse_number(Json& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* integer_start = p_;
        if (!expect_digits()) return false;
        // A leading zero may not be followed by more digits; for "012" the position backs up to
        // the '1' and the fault names it.
        if (*integer_start == '0' && p_ - integer_start > 1) {
            p_ = integer_start + 1;
            return fail_ahead(Fault::invalid_number);
        }
        const char* integer_end = p_;
        bool is_integer = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            is_integer = false;
            if (!skip_digits()) {
                // "1." at the end is an EOF fault, while "1.x" is invalid_number at the 'x'.
                return fail_ahead(p_ == end_ ? Fault::eof_while_parsing_value
                                             : Fault::invalid_number);
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            is_integer = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!expect_digits()) return false;
        }
        // Only numbers without fraction or exponent try the integer path, so 1.0 and 1e2 are
        // doubles; an integer that store_integer refuses is reread as a double from the same text.
        if (is_integer && store_integer(out, negative, integer_start, integer_end)) return true;
        return store_double(out, start, integer_start, integer_end);
    }

    // Stores the digits as an integer when they fit; "-0" and overflow go to doubles.
    static bool store_integer(Json& out, bool negative, const char* digits, const char* end) {
        std::uint64_t magnitude = 0;
        // from_chars fails on values above UINT64_MAX, so 18446744073709551616 falls back to a
        // double.
        if (std::from_chars(digits, end, magnitude).ec != std::errc{}) return false;
        if (!negative) {
            out = magnitude;
            return true;
        }
        // The unsigned subtraction wraps to the two's-complement pattern, so a magnitude of 2^63
        // gives INT64_MIN; larger magnitudes and "-0", kept as -0.0, become doubles.
        if (magnitude == 0 || magnitude > std::uint64_t{1} << 63) return false;
        out = static_cast<std::int64_t>(0 - magnitude);
        return true;
    }

    bool store_double(Json& out, const char* start, const char* integer_start,
                      const char* integer_end) {
        double value = 0;
        // Reads from the sign through the exponent, the whole text the number checks above
        // accepted.
        const auto result = std::from_chars(start, p_, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Beyond the range is an error; below it is a zero of the same sign.
            if (magnitude_exponent(integer_start, integer_end) > 0) {
                return fail_at(Fault::number_out_of_range);
            }
            value = *start == '-' ? -0.0 : 0.0;
        }
        out = value;
        return true;
    }

    // Roughly the decimal exponent of the number just read, enough to tell overflow
    // from underflow.
    long magnitude_exponent(const char* integer_start, const char* integer_end) const {
        // Finds the exponent marker after the integer digits; without one the exponent counts as
        // 0.
        const char* exponent_mark = integer_end;
        while (exponent_mark < p_ && *exponent_mark != 'e' && *exponent_mark != 'E')
            ++exponent_mark;
        long exponent = 0;
        if (exponent_mark < p_) {
            const char* digits = exponent_mark + 1;
            const bool negative = *digits == '-';
            if (*digits == '+' || *digits == '-') ++digits;
            // Digits stop being added once the value reaches 100000, which keeps `long` from
            // overflowing on very long exponents while the sign of the estimate stays right.
            for (; digits < p_ && exponent < 100'000; ++digits)
                exponent = exponent * 10 + (*digits - '0');
            if (negative) exponent = -exponent;
        }
        // A non-zero integer part adds its digit count, so 123e5 estimates 8; a lone 0 instead
        // subtracts the zeros that lead the fraction.
        if (!(integer_end - integer_start == 1 && *integer_start == '0')) {
            return exponent + (integer_end - integer_start);
        }
        const char* fraction = integer_end + 1;
        while (fraction < exponent_mark && *fraction == '0') ++fraction;
        return exponent - (fraction - integer_end - 1);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    // Held by reference, so the options must outlive the Parser, as they do within parse_json's
    // single expression.
    const JsonParseOptions& options_;
    // Set only by the first fault, because every method returns false at once after recording one.
    std::optional<JsonParseError> error_;
};

}  // namespace

DuplicateKeyRule reject_top_level_duplicates(std::vector<std::string> keys) {
    return [keys = std::move(keys)](std::size_t depth, std::string_view key) {
        // Only the top-level object (depth 0) is checked, by a linear search of the listed names;
        // other names there and every duplicate deeper down keep their last value.
        return depth == 0 && std::find(keys.begin(), keys.end(), key) != keys.end();
    };
}

DuplicateKeyRule reject_all_duplicates() {
    // Any repeated key at any depth is a fault.
    return [](std::size_t, std::string_view) { return true; };
}

std::expected<Json, JsonParseError> parse_json(std::string_view text,
                                               const JsonParseOptions& options) {
    return Parser(text, options).parse();
}

}  // namespace platform
