/*
 * Parses absolute URLs and resolves references by handing a pre-escaped text to libcurl's URL API,
 * then rebuilding the result itself. Url::parse strips the input, reads the scheme and keeps
 * non-special schemes opaque. For special schemes it rewrites the slashes, escapes the rest with
 * escape_reference and sets it on a CurlUrlHandle; UrlBuilder::from then reads the parts back.
 * from normalises the host through normalise_host (IPv6 text, libidn2 for non-ASCII names, lower
 * case, forbidden bytes, IPv4 number forms), drops a default port and writes href from the parts.
 * join sets the base and then the reference on one handle so libcurl resolves the reference.
 */
#include "platform/url.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/ascii.h"
#include "platform/http_curl.h"
#include "platform/ip_address.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// The schemes treated as special; any other scheme makes parse keep the URL opaque and makes join
// refuse relative references.
constexpr std::array<std::string_view, 6> SPECIAL_SCHEMES = {"http", "https", "ws",
                                                             "wss",  "ftp",   "file"};

bool is_special(std::string_view scheme) {
    for (std::string_view special : SPECIAL_SCHEMES) {
        if (scheme == special) return true;
    }
    return false;
}

// Returns 0 for file and for any scheme not listed, so an explicit port 0 on a file URL equals the
// default and is dropped in UrlBuilder::from.
std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading and trailing control bytes and spaces removed, tabs and line breaks dropped.
std::string strip_input(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    // Inside the text only tab, LF and CR are dropped; other control bytes stay and are
    // percent-encoded later where the part requires it.
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

// The length of a leading "scheme:" without the colon, or none.
std::optional<std::size_t> scheme_length(std::string_view text) {
    // A scheme must start with a letter and ends at the first colon, so "c:/x" yields 1. A text
    // starting with "/" or having no colon yields none, which parse reports as relative.
    if (text.empty() || !is_ascii_alpha(text.front())) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

enum class Part { path, query, fragment };

bool needs_escape(unsigned char c, Part part) {
    // Controls, space, DEL and every byte from 0x80 up are escaped in all parts, one byte at a
    // time, so a UTF-8 character becomes one %XX per byte.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') return true;
    switch (part) {
        case Part::path:
            // Each part adds its own bytes: braces only in a path, an apostrophe only in a query,
            // and a backtick in a path or fragment but not in a query.
            return c == '`' || c == '{' || c == '}';
        case Part::query:
            return c == '\'';
        case Part::fragment:
            return c == '`';
    }
    return false;
}

void append_escaped(std::string& out, std::string_view text, Part part) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!needs_escape(c, part)) {
            out += ch;
            continue;
        }
        // High nibble first, in upper-case hex digits: a space gives "%20" and byte 0xE9 gives
        // "%E9".
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
}

// A path segment written with "%2e" for its dots is a dot segment all the same.
std::string plain_dot_segments(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    // The loop runs while start <= size so that an empty segment after a final "/" is still
    // visited and the slash kept. "/a/%2E/" becomes "/a/./" this way, and the break at end == size
    // stops it there.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Lower-casing only decides the match; segments that are not dot forms are copied with
        // their original case.
        std::string segment = ascii_lowercase(path.substr(start, end - start));
        if (segment == "%2e") {
            out += '.';
        } else if (segment == "%2e%2e" || segment == ".%2e" || segment == "%2e.") {
            out += "..";
        } else {
            out += path.substr(start, end - start);
        }
        if (end == path.size()) break;
        out += '/';
        start = end + 1;
    }
    return out;
}

// A reference with backslashes before its query read as slashes and the bytes that a
// URL may not hold raw percent-encoded in its path, query and fragment; an authority
// after "//" is kept for the parser.
std::string escape_reference(std::string_view reference) {
    std::string_view fragment, query, head = reference;
    bool has_fragment = false, has_query = false;
    // The fragment is cut at the first "#" before the query is looked for, so a "?" after "#"
    // stays in the fragment.
    if (std::size_t hash = head.find('#'); hash != std::string_view::npos) {
        fragment = head.substr(hash + 1);
        head = head.substr(0, hash);
        has_fragment = true;
    }
    if (std::size_t mark = head.find('?'); mark != std::string_view::npos) {
        query = head.substr(mark + 1);
        head = head.substr(0, mark);
        has_query = true;
    }
    std::string slashed(head);
    // Backslashes become slashes only before "?"; in the query and fragment they are not in any
    // escape set and pass through as they are.
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    std::string out;
    std::string_view path = slashed;
    // An authority after "//" is copied unescaped up to the next slash, so user info, host and
    // port reach libcurl raw and the host is checked afterwards by normalise_host.
    if (path.starts_with("//")) {
        std::size_t end = path.find('/', 2);
        if (end == std::string_view::npos) end = path.size();
        out += path.substr(0, end);
        path = path.substr(end);
    }
    append_escaped(out, plain_dot_segments(path), Part::path);
    if (has_query) {
        out += '?';
        append_escaped(out, query, Part::query);
    }
    if (has_fragment) {
        out += '#';
        append_escaped(out, fragment, Part::fragment);
    }
    return out;
}

// ---- Hosts ------------------------------------------------------------------------

// An IPv4 number part: decimal, "0x" hexadecimal or "0" octal; none when invalid.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    // The radix comes from the prefix: "0x1F" is hexadecimal 31 and "017" is octal 15. "0" alone
    // is decimal 0, and "0x" alone is 0 because no digits follow.
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && is_hex_digit(c)) {
            digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // A digit 8 or 9 in an octal part fails here, so "08" is no number.
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // The value is clamped after every digit, so value * radix stays far below 2^64 however
        // many digits follow, and 2^32 still fails every range check in parse_ipv4_host.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
    }
    return value;
}

std::vector<std::string_view> host_labels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = host.find('.', start);
        // substr with npos takes the rest of the host as the last label; "a..b" gives three
        // labels, the middle one empty.
        labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Only one trailing dot is dropped, so "1.2.3.4." has four labels. An empty host stays one
    // empty label, so back() always has an element.
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    return labels;
}

// True when the last label is a number, which makes the host an IPv4 address or invalid.
bool ends_in_number(std::string_view host) {
    std::string_view last = host_labels(host).back();
    // An empty last label, as in "a.." where only one of the trailing dots is trimmed, marks the
    // host as a domain.
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
    // A last label like "0x" or "0x1f" also counts as a number; "0xg" does not, so such a host
    // stays a domain.
    if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
    for (char c : last.substr(2)) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

std::optional<IpAddress> parse_ipv4_host(std::string_view host) {
    std::vector<std::string_view> labels = host_labels(host);
    // More than four parts can never be IPv4; an empty label such as the middle of "1..2" fails in
    // ipv4_number.
    if (labels.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view label : labels) {
        auto number = ipv4_number(label);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    std::uint64_t address = numbers.back();
    // The last number fills the bytes the earlier parts leave: with two parts it must be below
    // 2^24, with four below 2^8. "127.1" gives 127 << 24 plus 1, that is 127.0.0.1.
    if (address >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
        address += numbers[i] << (8 * (3 - i));
    }
    return IpAddress::v4(static_cast<std::uint32_t>(address));
}

// libidn2's UTS 46 conversion, loaded on the first host that needs it.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    using ToAscii = int (*)(const char*, char**, int);
    using Free = void (*)(void*);
    // The library is opened once per process under call_once, so concurrent first calls wait for
    // one load. If the library or either symbol is missing, every non-ASCII host fails.
    static std::once_flag once;
    static ToAscii to_ascii = nullptr;
    static Free release = nullptr;
    std::call_once(once, [] {
        void* library = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        to_ascii = reinterpret_cast<ToAscii>(dlsym(library, "idn2_to_ascii_8z"));
        release = reinterpret_cast<Free>(dlsym(library, "idn2_free"));
    });
    if (!to_ascii || !release) return std::nullopt;
    constexpr int NFC_INPUT = 1, NONTRANSITIONAL = 8;
    char* output = nullptr;
    // A non-zero result or no output buffer means libidn2 rejected the name.
    if (to_ascii(domain.c_str(), &output, NFC_INPUT | NONTRANSITIONAL) != 0 || !output)
        return std::nullopt;
    std::string ascii(output);
    // The output is copied first, then released with the library's own free function.
    release(output);
    return ascii;
}

// Bytes up to 0x20, DEL and the listed punctuation make a host invalid; the check runs after
// lower-casing and any IDN conversion.
bool is_forbidden_domain_byte(unsigned char c) {
    return c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                         std::string_view::npos;
}

std::expected<std::string, std::string> normalise_host(const std::string& raw) {
    // A bracketed host must hold a valid IPv6 address and is rewritten through to_url_text, so
    // different spellings of one address are written the same way.
    if (raw.starts_with('[')) {
        std::string_view inner = std::string_view(raw).substr(1, raw.size() - 2);
        auto address = IpAddress::parse(inner);
        if (!raw.ends_with(']') || !address || address->family != IpAddress::Family::v6)
            return std::unexpected("invalid IPv6 address");
        return "[" + address->to_url_text() + "]";
    }
    std::string host = raw;
    bool ascii = true;
    // Any byte from 0x80 up sends the whole name through libidn2; pure ASCII names skip that step
    // and are only lower-cased.
    for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii) {
        auto converted = domain_to_ascii(host);
        if (!converted) return std::unexpected("invalid international domain name");
        host = std::move(*converted);
    }
    host = ascii_lowercase(host);
    for (char c : host) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::unexpected("invalid domain character");
    }
    // A host whose last label is numeric must parse as IPv4. "a.1" is therefore rejected rather
    // than kept as a domain, while "1.a" stays a domain.
    if (!host.empty() && ends_in_number(host)) {
        auto address = parse_ipv4_host(host);
        if (!address) return std::unexpected("invalid IPv4 address");
        return address->to_string();
    }
    return host;
}

// ---- libcurl ----------------------------------------------------------------------

class CurlUrlHandle {
public:
    // Owns one libcurl URL handle for its lifetime, and copying is deleted so the handle is
    // cleaned up once. A null handle from url_new makes set_url report out of memory.
    explicit CurlUrlHandle(const CurlApi& api) : api_(api), handle_(api.url_new()) {}
    ~CurlUrlHandle() {
        if (handle_) api_.url_cleanup(handle_);
    }
    CurlUrlHandle(const CurlUrlHandle&) = delete;
    CurlUrlHandle& operator=(const CurlUrlHandle&) = delete;

    std::optional<std::string> set_url(const std::string& text) {
        if (!handle_) return "out of memory";
        // CURLU_NON_SUPPORT_SCHEME makes libcurl accept the scheme even when libcurl itself does
        // not support it.
        CURLUcode code = api_.url_set(handle_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        if (code == CURLUE_OK) return std::nullopt;
        return std::string(api_.url_strerror(code));
    }

    std::optional<std::string> get(CURLUPart part) const {
        char* text = nullptr;
        // A part libcurl does not hold, such as an absent port or query, comes back as none rather
        // than an empty string. The copy is taken before libcurl's buffer is freed.
        if (api_.url_get(handle_, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string value(text);
        api_.free(text);
        return value;
    }

private:
    const CurlApi& api_;
    CURLU* handle_;
};

}  // namespace

// Builds a Url from what libcurl parsed, normalised as the standard writes it.
struct UrlBuilder {
    // href is written here from the stored parts rather than taken from libcurl, so it carries the
    // normalised host and leaves out a default port.
    static std::expected<Url, std::string> from(const CurlUrlHandle& handle) {
        Url url;
        url.scheme_ = handle.get(CURLUPART_SCHEME).value_or("");
        // The standard has no zone identifiers.
        if (handle.get(CURLUPART_ZONEID)) return std::unexpected("invalid IPv6 address");
        if (auto host = handle.get(CURLUPART_HOST)) {
            auto normalised = normalise_host(*host);
            if (!normalised) return std::unexpected(normalised.error());
            url.host_ = std::move(*normalised);
        }
        if (auto port = handle.get(CURLUPART_PORT)) {
            auto number = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
            if (number != default_port(url.scheme_)) url.port_ = number;
        }
        // A missing path becomes "/", so href has a path after the host.
        url.path_ = handle.get(CURLUPART_PATH).value_or("/");
        url.query_ = handle.get(CURLUPART_QUERY);
        url.fragment_ = handle.get(CURLUPART_FRAGMENT);

        std::string& href = url.href_;
        href = url.scheme_ + "://";
        if (auto user = handle.get(CURLUPART_USER)) {
            href += *user;
            // A password is written only inside the user branch, so it never appears without a
            // user.
            if (auto password = handle.get(CURLUPART_PASSWORD)) href += ":" + *password;
            href += '@';
        }
        href += url.host_;
        if (url.port_) href += ":" + std::to_string(*url.port_);
        href += url.path_;
        if (url.query_) href += "?" + *url.query_;
        if (url.fragment_) href += "#" + *url.fragment_;
        return url;
    }

    // An opaque URL keeps only its scheme and its whole text; host, port, path, query and fragment
    // stay empty or unset.
    static Url opaque(std::string scheme, std::string href) {
        Url url;
        url.scheme_ = std::move(scheme);
        url.href_ = std::move(href);
        return url;
    }

    static std::string without_fragment(const Url& url) {
        if (!url.fragment_) return url.href_;
        // Cuts the fragment and its "#" from the end of href, which holds because from() writes
        // the fragment last.
        return url.href_.substr(0, url.href_.size() - url.fragment_->size() - 1);
    }
};

std::expected<Url, std::string> Url::parse(std::string_view input) {
    std::string text = strip_input(input);
    auto colon = scheme_length(text);
    if (!colon) return std::unexpected("relative URL without a base");
    std::string scheme = ascii_lowercase(std::string_view(text).substr(0, *colon));
    std::string_view rest = std::string_view(text).substr(*colon + 1);
    // Non-special schemes such as mailto become opaque with no further checks; their href is the
    // lower-cased scheme, a colon, and the rest unchanged.
    if (!is_special(scheme)) return UrlBuilder::opaque(scheme, scheme + ":" + std::string(rest));
    // For special schemes other than file, any run of slashes or backslashes after the colon is
    // dropped and "//" is put back below, so "http:a", "http:/a" and "http:\\a" all give host a.
    if (scheme != "file") {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    }
    auto api = curl_api();
    if (!api) return std::unexpected(api.error());
    CurlUrlHandle handle(**api);
    std::string prefix = scheme == "file" ? scheme + ":" : scheme + "://";
    // The rest is escaped before libcurl sees it, so a space in the path reaches it as "%20".
    if (auto error = handle.set_url(prefix + escape_reference(rest))) return std::unexpected(*error);
    return UrlBuilder::from(handle);
}

std::expected<Url, std::string> Url::join(std::string_view reference) const {
    std::string text = strip_input(reference);
    // A reference with its own scheme is parsed as an absolute URL, and the base is not used.
    if (scheme_length(text)) return parse(text);
    // Relative references need a special base; an opaque base keeps no path to resolve against.
    if (!is_special(scheme_)) return std::unexpected("relative URL with a cannot-be-a-base base");
    std::string base = UrlBuilder::without_fragment(*this);
    if (text.empty() || text.front() == '#') {
        std::string href = base;
        if (!text.empty()) {
            href += '#';
            append_escaped(href, std::string_view(text).substr(1), Part::fragment);
        }
        return parse(href);
    }
    auto api = curl_api();
    if (!api) return std::unexpected(api.error());
    CurlUrlHandle handle(**api);
    // The base goes in first and the reference second on the same handle. libcurl resolves a
    // relative URL set onto a handle that already holds one, so swapping the two calls would lose
    // the base.
    if (auto error = handle.set_url(base)) return std::unexpected(*error);
    if (auto error = handle.set_url(escape_reference(text))) return std::unexpected(*error);
    return UrlBuilder::from(handle);
}

// Falls back to the scheme's default only when no port was kept, which also covers a written port
// equal to the default.
std::uint16_t Url::port_or_default() const { return port_.value_or(default_port(scheme_)); }

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    // "+" is turned into a space apart from percent escapes, so "%2B" yields a literal plus while
    // "+" yields a space.
    auto decode = [](std::string_view part) {
        std::string bytes;
        for (std::size_t i = 0; i < part.size(); ++i) {
            char c = part[i];
            if (c == '+') {
                bytes += ' ';
            } else if (c == '%' && i + 2 < part.size() && is_hex_digit(part[i + 1]) &&
                       is_hex_digit(part[i + 2])) {
                // A "%" needs two hex digits after it; "%41" becomes A, while "%4" or "%zz" keeps
                // the percent sign literally.
                bytes += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                bytes += c;
            }
        }
        // Bytes are decoded as UTF-8 only after all escapes are joined, so a character split over
        // several %XX escapes is rebuilt whole.
        return decode_utf8_lossy(bytes);
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The loop runs while start <= size so the piece after the last "&" is read; "a=1&&b" gives
    // (a, 1) and (b, ""), with the empty piece skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t equals = piece.find('=');
            // With no "=", substr with npos makes the whole piece the name; only the first "="
            // splits, so "a=b=c" gives value "b=c".
            std::string_view name = piece.substr(0, equals);
            std::string_view value =
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Reading each byte as unsigned char keeps bytes above 0x7F positive for the nibble indexing;
    // "a b/" becomes "a%20b%2F".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

}  // namespace platform
