/*
 * Decodes the bytes of an HTTP body into UTF-8 text. A leading byte-order mark picks the encoding
 * and is dropped. Otherwise the "charset" parameter is taken from the Content-Type value and,
 * unless it names UTF-8, handed to iconv. When there is no usable charset, the bytes take the
 * lossy UTF-8 path. The iconv conversion writes U+FFFD for each undecodable byte and carries on.
 */
#include "platform/body_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// Only spaces and tabs count as blanks here, the ones allowed around a parameter.
std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The "charset" parameter of a Content-Type value.
std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = 0;
    // Each pass looks at the text after one ';', so the media type before the first ';' is never
    // read as a parameter. For example, "text/html; q; Charset = \"ISO-8859-1\"" skips "q", which
    // has no '=', and yields ISO-8859-1.
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        // When no later ';' exists, find gives npos, and substr clamps the length to the rest of
        // the text.
        std::string_view param = trim(content_type.substr(pos, content_type.find(';', pos) - pos));
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (!equals_ignoring_case(trim(param.substr(0, eq)), "charset")) continue;
        std::string_view value = trim(param.substr(eq + 1));
        // Quotes are removed only as a matching pair, and backslash escapes inside them are kept.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// Converts `body` from `charset` with iconv; nullopt when the charset is unknown.
std::optional<std::string> convert_charset(std::string_view body, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // iconv advances a non-const char pointer, so the input is copied into writable storage.
    std::string input(body);
    char* in = input.data();
    std::size_t in_left = input.size();
    std::array<char, 4096> buffer;
    while (true) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        // Once no input is left, passing a null input pointer asks iconv to write out any pending
        // shift state.
        std::size_t rc = iconv(cd, in_left ? &in : nullptr, &in_left, &out_ptr, &out_left);
        out.append(buffer.data(), buffer.size() - out_left);
        if (rc != static_cast<std::size_t>(-1)) {
            if (in_left == 0) break;
            continue;
        }
        // E2BIG means the buffer filled up. Its output is already appended, so the loop converts
        // on into a fresh buffer.
        if (errno == E2BIG) continue;
        // An undecodable or truncated sequence: one replacement character, skip a byte.
        out += "\xEF\xBF\xBD";
        if (in_left == 0) break;
        ++in;
        --in_left;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    // The UTF-8 mark is three bytes and the UTF-16 marks are two. If iconv cannot open UTF-16,
    // value_or("") gives empty text.
    if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(body.substr(3));
    if (body.starts_with("\xFF\xFE"))
        return convert_charset(body.substr(2), "UTF-16LE").value_or("");
    if (body.starts_with("\xFE\xFF"))
        return convert_charset(body.substr(2), "UTF-16BE").value_or("");
    if (content_type) {
        if (auto charset = charset_of(*content_type)) {
            bool utf8 = equals_ignoring_case(*charset, "utf-8") ||
                        equals_ignoring_case(*charset, "utf8");
            // A UTF-8 charset skips iconv, and a charset iconv cannot open falls through to the
            // UTF-8 path.
            if (!utf8) {
                if (auto converted = convert_charset(body, *charset)) return *converted;
            }
        }
    }
    return decode_utf8_lossy(body);
}

}  // namespace platform
