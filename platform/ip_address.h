// An IPv4 or IPv6 address as a value, read from and written as text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A plain value; IPv4 addresses use the first four bytes.
struct IpAddress {
    enum class Family { v4, v6 };
    Family family = Family::v4;
    std::array<std::uint8_t, 16> bytes{};

    static IpAddress v4(std::uint32_t value);

    // Dotted decimal ("10.0.0.1") or an IPv6 address without brackets and zone
    // ("::1", "::ffff:1.2.3.4"); none for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    // The IPv4 address in the last four bytes of an IPv6 address, by the IPv6 ranges
    // that embed one: ::ffff:0:0/96 (mapped), ::/96 (compatible, :: and ::1 excluded),
    // 64:ff9b::/96 (translated) and 2002::/16 (6to4, bytes 2 to 5). None for IPv4
    // addresses and other IPv6 addresses.
    std::optional<IpAddress> embedded_v4() const;

    // Dotted decimal, or RFC 5952 for IPv6 (lower case, the first longest run of two
    // or more zero groups written "::", a mapped address as "::ffff:1.2.3.4").
    std::string to_string() const;
    // The IPv6 form a URL host uses: RFC 5952 groups, never dotted ("::ffff:7f00:1").
    std::string to_url_text() const;

    bool operator==(const IpAddress&) const = default;
};

}  // namespace platform
