/*
 * Turns Json and OrderedJson values into JSON text by recursing over the value's type and
 * appending into one std::string, so nested values never build strings of their own. append_value
 * picks the branch for each value: strings go through append_string, integers through
 * append_integer and doubles through append_double. An indent below zero selects the compact form
 * for the whole tree. A pretty call passes indent + 1 to each child, and begin_item and
 * end_container use it to place the line breaks.
 */
#include "platform/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/json_plain_run.h"
#include "platform/unicode.h"

namespace platform {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

void append_escaped(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            const char escape[] = {
                '\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t pos = 0;
    // Bytes are not copied one at a time. pos moves over plain runs and valid multi-byte
    // characters, and text[run, pos) is flushed only when a byte must be rewritten. For "a\nb",
    // pos stops at 1, "a" is flushed and the newline becomes backslash and n. run then moves to 2,
    // and the append after the loop copies "b".
    while (pos < text.size()) {
        pos += json_plain_run(text.substr(pos));
        if (pos == text.size()) break;
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            const DecodedChar c = decode_char(text, pos);
            if (c.valid) {
                pos += c.length;
                continue;
            }
            out.append(text, run, pos - run);
            out += replacement_character;
            // The whole ill-formed part, c.length bytes, is covered by the single U+FFFD just
            // written.
            pos += c.length;
        } else {
            out.append(text, run, pos - run);
            append_escaped(out, byte);
            ++pos;
        }
        run = pos;
    }
    out.append(text, run, pos - run);
    out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // 24 bytes hold the longest results, 20 characters for the lowest int64 and 20 digits for the
    // highest uint64, so to_chars cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Lays out the shortest round-trip digits: plain digits while the decimal point falls
// within 16 places left or 5 places right of the digits, otherwise an exponent.
void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Scientific form without a precision gives the shortest digits that read back as the same
    // double, for example 100.0 as "1e+02" and 0.00001 as "1e-05".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, result.ptr - buffer);  // "-d.ddde+XX"
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    // from_chars does not accept a leading '+', so that sign is skipped; a '-' is parsed as part
    // of the exponent.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    char digits[20];
    int length = 0;
    for (char c : mantissa) {
        if (c != '.') digits[length++] = c;
    }
    const int point = exponent + 1;  // digits[0 .. point) stand before the decimal point
    // 100.0 has digits "1" and point 3, so it is written "1" + "00" + ".0". 1.5 has digits "15"
    // and point 1, giving "1.5". 1e-5 has point -4, giving "0." + "0000" + "1". 1e16 (point 17)
    // and 1.5e-7 (point -6) take the exponent branch. Zero arrives as "0e+00" with point 1, so it
    // becomes "0.0", and -0.0 becomes "-0.0".
    if (point >= length && point <= 16) {
        out.append(digits, length);
        out.append(point - length, '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, point);
        out += '.';
        out.append(digits + point, length - point);
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(-point, '0');
        out.append(digits, length);
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits + 1, length - 1);
        }
        out += 'e';
        // point - 1 is the parsed exponent again, written with no '+' and no padding, as in
        // "1.5e-7".
        append_integer(out, point - 1);
    }
}

void append_newline_indent(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// Before element `index` of a container at nesting level `indent` (< 0: compact).
void begin_item(std::string& out, std::size_t index, int indent) {
    if (index > 0) out += ',';
    if (indent >= 0) append_newline_indent(out, indent + 1);
}

// After the `count` elements of a container; an empty one stays on its line.
void end_container(std::string& out, char close, std::size_t count, int indent) {
    if (indent >= 0 && count > 0) append_newline_indent(out, indent);
    out += close;
}

// Writes `value`; `indent` < 0 selects the compact form, otherwise the pretty form at
// that nesting level.
template <class J>
void append_value(std::string& out, const J& value, int indent) {
    using Type = nlohmann::detail::value_t;
    const bool pretty = indent >= 0;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            out += "null";
            return;
        case Type::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            append_integer(out, value.template get<std::int64_t>());
            return;
        case Type::number_unsigned:
            append_integer(out, value.template get<std::uint64_t>());
            return;
        case Type::number_float:
            append_double(out, value.template get<double>());
            return;
        case Type::string:
            append_string(out, *value.template get_ptr<const typename J::string_t*>());
            return;
        case Type::array: {
            const auto& elements = *value.template get_ptr<const typename J::array_t*>();
            out += '[';
            std::size_t index = 0;
            for (const auto& element : elements) {
                begin_item(out, index++, indent);
                // A compact parent passes -1 on unchanged, so the whole subtree stays compact.
                append_value(out, element, pretty ? indent + 1 : -1);
            }
            end_container(out, ']', index, indent);
            return;
        }
        case Type::object: {
            const auto& members = *value.template get_ptr<const typename J::object_t*>();
            out += '{';
            std::size_t index = 0;
            // Members come in object_t's own iteration order, and keys pass through append_string,
            // so invalid UTF-8 in a key is replaced just as in a value.
            for (const auto& [key, member] : members) {
                begin_item(out, index++, indent);
                append_string(out, key);
                out += pretty ? ": " : ":";
                append_value(out, member, pretty ? indent + 1 : -1);
            }
            end_container(out, '}', index, indent);
            return;
        }
        case Type::binary: {
            // Never produced by the reader; written as the array of its bytes.
            const auto& bytes = *value.template get_ptr<const typename J::binary_t*>();
            out += '[';
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i > 0) out += ',';
                append_integer(out, bytes[i]);
            }
            out += ']';
            return;
        }
    }
}

template <class J>
std::string write(const J& value, int indent) {
    std::string out;
    append_value(out, value, indent);
    return out;
}

}  // namespace

// The compact functions pass -1; the pretty ones pass 0, the nesting level of the top value.
std::string write_json(const Json& value) { return write(value, -1); }
std::string write_json(const OrderedJson& value) { return write(value, -1); }
void append_json(std::string& out, const Json& value) { append_value(out, value, -1); }
void append_json(std::string& out, const OrderedJson& value) { append_value(out, value, -1); }
std::string write_json_pretty(const Json& value) { return write(value, 0); }
std::string write_json_pretty(const OrderedJson& value) { return write(value, 0); }

// Uses the same append_double as written values, so the text matches a number inside written JSON.
std::string json_number_text(double value) {
    std::string out;
    append_double(out, value);
    return out;
}

}  // namespace platform
