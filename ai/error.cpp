/*
 * Builds an LlmError's display and debug texts and turns an unsuccessful HTTP response into one.
 * map_http_error first reads the server's requested delay from the headers, then reads the body
 * under a size cap and deadline, decodes it and picks the error kind by status. The delay is read
 * from a millisecond header first, then from a seconds-or-date header, using small parsers for
 * numbers, blanks and HTTP dates.
 */
#include "ai/error.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <limits>

#include "platform/ascii.h"
#include "platform/body_text.h"
#include "platform/http.h"
#include "platform/unicode.h"

namespace ai {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// An error body larger than this is not one a service means for reading.
constexpr std::uint64_t MAX_ERROR_BODY_BYTES = std::uint64_t{4} << 20;

struct KindText {
    std::string_view name;
    std::string_view prefix;
};

// Indexed by the ordinal of LlmError::Kind in display and debug, so the entries must stay in the
// enum's order.
constexpr std::array<KindText, 6> KIND_TEXTS = {{
    {"RequestFailed", "HTTP request failed: "},
    {"ParseError", "Failed to parse response: "},
    {"StreamError", "Stream error: "},
    {"Unauthorized", "Unauthorized: "},
    {"RateLimited", "Rate limited: "},
    {"ContextOverflow", "Context window overflow: "},
}};

// Only bytes 32 to 126 and tab pass; any other control or non-ASCII byte rejects the whole header
// value.
bool visible_ascii_or_tab(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

// A decimal unsigned 64-bit number with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // After one "+" is dropped, a second sign is refused here: "+30" gives 30, while "++30" and
    // "-5" give nullopt.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, or a value above the 64-bit range that from_chars reports as out of
    // range, give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// An HTTP date in one of the three HTTP/1.1 forms, as a time point.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    static constexpr std::array<const char*, 3> FORMATS = {
        "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
        "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
        "%a %b %e %H:%M:%S %Y",       // asctime
    };
    // strptime needs a NUL-terminated string, hence the owned copy.
    std::string owned(text);
    for (const char* format : FORMATS) {
        std::tm tm{};
        const char* end = strptime(owned.c_str(), format, &tm);
        // A format matches only when it consumes the whole text; timegm reads the fields as UTC.
        if (end && *end == '\0') return std::chrono::system_clock::from_time_t(timegm(&tm));
    }
    return std::nullopt;
}

}  // namespace

std::string LlmError::display() const {
    return std::string(KIND_TEXTS[static_cast<std::size_t>(kind_)].prefix) + message_;
}

std::string LlmError::debug() const {
    std::string escaped;
    for (unsigned char c : message_) {
        switch (c) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\0':
                escaped += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    escaped += fmt::format("\\u{{{:x}}}", c);
                } else {
                    escaped += static_cast<char>(c);
                }
        }
    }
    return fmt::format("{}(\"{}\")", KIND_TEXTS[static_cast<std::size_t>(kind_)].name, escaped);
}

std::optional<std::uint64_t> extract_retry_after_ms(const platform::HeaderMap& headers,
                                                    std::chrono::system_clock::time_point now) {
    // This header wins when it is non-empty and parses. It is not trimmed, so " 500" fails here
    // and the retry-after header is tried instead.
    if (auto ms = headers.get("retry-after-ms"); ms && !ms->empty() && visible_ascii_or_tab(*ms)) {
        if (auto value = parse_u64(*ms)) return value;
    }
    auto after = headers.get("retry-after");
    if (!after || !visible_ascii_or_tab(*after)) return std::nullopt;
    std::string_view text = trim(*after);
    if (auto seconds = parse_u64(text)) {
        // Seconds are scaled to milliseconds with saturation: "120" gives 120000, and any count
        // above U64_MAX / 1000 gives U64_MAX.
        return *seconds > U64_MAX / 1000 ? U64_MAX : *seconds * 1000;
    }
    auto date = parse_http_date(text);
    // A date at or before `now` asks for no wait, so it yields nullopt rather than zero.
    if (!date || *date <= now) return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*date - now).count();
    return static_cast<std::uint64_t>(ms);
}

LlmError map_http_error(platform::HttpResponse& response, std::chrono::milliseconds body_timeout) {
    int status = response.status();
    // The delay is taken from the headers before the body is read. Its value also goes into the
    // message, e.g. "HTTP 429 retry-after-ms=2000: slow down".
    std::optional<std::uint64_t> delay = extract_retry_after_ms(response.headers());
    response.limit_body(MAX_ERROR_BODY_BYTES);
    auto read = response.read_body(std::chrono::steady_clock::now() + body_timeout);
    std::string body = read ? std::move(*read) : std::string();
    std::string text = platform::decode_body_text(body, response.headers().get("content-type"));
    std::string message = delay ? fmt::format("HTTP {} retry-after-ms={}: {}", status, *delay, text)
                                : fmt::format("HTTP {}: {}", status, text);
    if (status == 401 || status == 403) return {LlmError::Kind::Unauthorized, std::move(message)};
    if (status == 429) return {LlmError::Kind::RateLimited, std::move(message)};
    return LlmError::request_failed(std::move(message));
}

}  // namespace ai
