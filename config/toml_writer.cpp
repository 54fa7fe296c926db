/*
 * Turns an ordered JSON object into TOML text, keeping member order. Writer::table walks the tree
 * depth first, carrying the key path of the current table in a vector that it pushes and pops
 * around each recursion. It writes a table's plain members as lines, then recurses into sub-tables
 * and arrays of tables under headers built by dotted(). append_value writes every inline form
 * recursively. The first value with no TOML form stops the whole walk, and each level passes its
 * error message upward unchanged.
 */
#include "config/toml_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/json_writer.h"
#include "platform/unicode.h"

namespace config {
namespace {

using platform::OrderedJson;
using Fault = std::unexpected<std::string>;

void append_quoted(std::string& out, std::string_view raw) {
    // Decoding first makes the quoted text valid UTF-8. Bytes of 0x80 and above are neither
    // escaped nor counted as control bytes below, so multi-byte characters are copied through
    // whole.
    const std::string text = platform::decode_utf8_lossy(raw);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

bool is_bare_key(std::string_view key) {
    // An empty key cannot be bare and is written quoted.
    if (key.empty()) return false;
    for (const char c : key) {
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!bare) return false;
    }
    return true;
}

void append_key(std::string& out, std::string_view key) {
    if (is_bare_key(key)) {
        out += key;
    } else {
        append_quoted(out, key);
    }
}

// Joins the path with dots, quoting each key as needed: {"a", "b c"} gives a."b c".
std::string dotted(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& key : path) {
        if (!out.empty()) out += '.';
        append_key(out, key);
    }
    return out;
}

bool is_array_of_tables(const OrderedJson& value) {
    // An empty array is not an array of tables and is written inline as []. A single non-object
    // element makes the whole array inline.
    if (!value.is_array() || value.empty()) return false;
    for (const OrderedJson& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// Members written as `key = value` lines, as opposed to tables under headers.
bool is_plain(const OrderedJson& value) { return !value.is_object() && !is_array_of_tables(value); }

// `key` serves only the error messages: elements of an inline array report their array's key, and
// members of an inline table report their own key.
std::expected<void, std::string> append_value(std::string& out, const OrderedJson& value,
                                              std::string_view key) {
    switch (value.type()) {
        case OrderedJson::value_t::null:
            return Fault(fmt::format("null value of `{}` has no TOML form", key));
        case OrderedJson::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return {};
        case OrderedJson::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return {};
        case OrderedJson::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // TOML integers are signed 64-bit, so 9223372036854775808 and above fail instead of
            // wrapping.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Fault(fmt::format("integer {} of `{}` is out of range for TOML", number, key));
            }
            out += std::to_string(number);
            return {};
        }
        case OrderedJson::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isnan(number)) {
                out += "nan";
            } else if (std::isinf(number)) {
                out += number < 0 ? "-inf" : "inf";
            } else {
                out += platform::json_number_text(number);
            }
            return {};
        }
        case OrderedJson::value_t::string:
            append_quoted(out, value.get_ref<const std::string&>());
            return {};
        case OrderedJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const OrderedJson& element : value) {
                if (!first) out += ", ";
                first = false;
                if (auto written = append_value(out, element, key); !written) return written;
            }
            out += ']';
            return {};
        }
        case OrderedJson::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return {};
            }
            out += "{ ";
            bool first = true;
            for (const auto& [member_key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_key(out, member_key);
                out += " = ";
                if (auto written = append_value(out, member, member_key); !written) return written;
            }
            out += " }";
            return {};
        }
        // Reached by nlohmann's binary and discarded value types.
        default:
            return Fault(fmt::format("value of `{}` has no TOML form", key));
    }
}

class Writer {
public:
    // `path` is the key path of `table`, empty for the root; `array_element` marks one element of
    // an array of tables.
    std::expected<void, std::string> table(std::vector<std::string>& path, const OrderedJson& table,
                                           bool array_element) {
        bool has_plain = false;
        for (const auto& [key, member] : table.items()) has_plain = has_plain || is_plain(member);
        // The root never gets a header. An array element always gets [[...]]. Other tables get
        // [...] only when they hold a plain value or are empty, since a table of sub-tables alone
        // is implied by its children's headers: {"a":{"b":{"c":1}}} writes just [a.b] and c = 1.
        if (!path.empty() && (array_element || has_plain || table.empty())) {
            // A blank line separates a header from earlier output; none goes before the first.
            if (!out_.empty()) out_ += '\n';
            out_ += array_element ? "[[" : "[";
            out_ += dotted(path);
            out_ += array_element ? "]]\n" : "]\n";
        }
        // Plain members must come first, because any key = value line written after a sub-table's
        // header would belong to that sub-table.
        for (const auto& [key, member] : table.items()) {
            if (!is_plain(member)) continue;
            append_key(out_, key);
            out_ += " = ";
            if (auto written = append_value(out_, member, key); !written) return written;
            out_ += '\n';
        }
        for (const auto& [key, member] : table.items()) {
            if (is_plain(member)) continue;
            // The push and pop keep `path` equal to this table's path for each sibling. The pop
            // happens before an error is returned, so the caller's vector stays balanced.
            path.push_back(key);
            std::expected<void, std::string> written;
            if (member.is_object()) {
                written = this->table(path, member, false);
            } else {
                // Each element of an array of tables is written as its own [[path]] table, and the
                // first failing element stops the array.
                for (const OrderedJson& element : member) {
                    written = this->table(path, element, true);
                    if (!written) break;
                }
            }
            path.pop_back();
            if (!written) return written;
        }
        return {};
    }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

std::expected<std::string, std::string> write_toml(const OrderedJson& document) {
    // Only an object can be the root table, so scalars and arrays are refused before any output is
    // written.
    if (!document.is_object()) return Fault("a TOML document must be a table");
    Writer writer;
    std::vector<std::string> path;
    if (auto written = writer.table(path, document, false); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return writer.take();
}

}  // namespace config
