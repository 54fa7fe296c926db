/*
 * Builds the quoted form by decoding one character at a time and escaping it. Each character's
 * bytes are re-encoded with append_utf8.
 */
#include "platform/debug_quoted.h"

#include <fmt/format.h>

#include <cstdint>

#include "platform/unicode.h"

namespace platform {

std::string debug_quoted(std::string_view text) {
    std::string quoted = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_char(text, pos);
        const char32_t c = decoded.value;
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == 0) {
            quoted += "\\0";
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            append_utf8(quoted, c);
        }
        pos += decoded.length;
    }
    return quoted + "\"";
}

}  // namespace platform
