// URLs parsed, resolved against a base and written back the way the WHATWG URL
// Standard does for the schemes this system fetches.
//
// libcurl's URL API does the parsing (it is loaded on first use, see http_curl.h);
// this layer adds what the standard does differently: host names lower-cased and
// internationalised names in their ASCII form, every IPv4 number notation written in
// dotted decimal, IPv6 hosts in the standard's compressed form, default ports
// dropped, spaces and other unsafe bytes percent-encoded (a query space as "%20"),
// backslashes read as slashes, tabs and line breaks removed, and "%2e" segments taken
// as dot segments. URLs of other schemes (mailto:, data:, ...) are kept opaque: only
// their scheme is read. Values; safe to use from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Url {
public:
    // An absolute URL; the error text when `input` is not one ("relative URL without
    // a base", "invalid IPv4 address", or libcurl's text such as "Bad hostname").
    [[nodiscard]] static std::expected<Url, std::string> parse(std::string_view input);

    // `reference` (absolute or relative) resolved against this URL.
    [[nodiscard]] std::expected<Url, std::string> join(std::string_view reference) const;

    // The whole URL written back.
    const std::string& href() const { return href_; }
    // Lower case, without ":".
    const std::string& scheme() const { return scheme_; }
    // Empty when the URL has none; an IPv6 address keeps its brackets.
    const std::string& host() const { return host_; }
    // The port written in the URL when it is not the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // `port`, else the scheme's default (80 for http, 443 for https, 0 when none).
    std::uint16_t port_or_default() const;
    // The query without "?"; none when the URL has no query.
    const std::optional<std::string>& query() const { return query_; }
    const std::string& path() const { return path_; }

private:
    friend struct UrlBuilder;
    std::string href_;
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The name-value pairs of an application/x-www-form-urlencoded text: split at "&",
// empty pieces skipped, name and value split at the first "=", "+" read as a space and
// percent escapes decoded (invalid UTF-8 after decoding replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// `text` with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX, for a path
// segment or a query value.
std::string percent_encode(std::string_view text);

// `base` with every trailing "/" removed, then `path`.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace platform
