/*
 * Keeps an address as sixteen network-order bytes plus a family, filled by inet_pton and read back
 * through helpers that take 16-bit groups or four bytes from a given offset. Output is dotted
 * decimal for IPv4 and compressed lower-case groups for IPv6, with only to_string writing a mapped
 * address in its dotted form.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstring>

namespace platform {

namespace {

std::uint16_t group(const IpAddress& address, std::size_t index) {
    // Group `index` (0 to 7) is bytes 2*index and 2*index+1, most significant first.
    return static_cast<std::uint16_t>(address.bytes[2 * index] << 8 | address.bytes[2 * index + 1]);
}

bool all_zero(const IpAddress& address, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (address.bytes[i] != 0) return false;
    }
    return true;
}

IpAddress v4_from_bytes(const IpAddress& address, std::size_t first) {
    IpAddress v4;
    std::memcpy(v4.bytes.data(), address.bytes.data() + first, 4);
    return v4;
}

std::string dotted(const IpAddress& address, std::size_t first) {
    const auto& b = address.bytes;
    return fmt::format("{}.{}.{}.{}", b[first], b[first + 1], b[first + 2], b[first + 3]);
}

bool is_mapped(const IpAddress& address) {
    return all_zero(address, 0, 10) && address.bytes[10] == 0xff && address.bytes[11] == 0xff;
}

// The eight groups in lower-case hexadecimal, the first longest run of two or more
// zero groups written "::".
std::string ipv6_text(const IpAddress& address) {
    constexpr std::size_t groups = 8;
    std::size_t best_start = groups, best_length = 0;
    for (std::size_t i = 0; i < groups;) {
        std::size_t j = i;
        while (j < groups && group(address, j) == 0) ++j;
        // Strictly greater, so of two equally long runs the first wins: 2001:db8:0:0:1:0:0:1
        // becomes 2001:db8::1:0:0:1.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    // A lone zero group is written "0", never "::".
    if (best_length < 2) best_start = groups;
    std::string text;
    for (std::size_t i = 0; i < groups; ++i) {
        if (i == best_start) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        // No colon is added after "::": seven zero groups followed by 1 give "::1".
        if (!text.empty() && text.back() != ':') text += ':';
        text += fmt::format("{:x}", group(address, i));
    }
    return text;
}

}  // namespace

IpAddress IpAddress::v4(std::uint32_t value) {
    IpAddress address;
    // Most significant byte first: 0x0A000001 gives 10.0.0.1.
    for (int i = 0; i < 4; ++i) address.bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // Text longer than 45 bytes, INET6_ADDRSTRLEN less its terminator, is not tried; the copy
    // gives inet_pton the NUL-terminated string it needs.
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string owned(text);
    IpAddress address;
    if (inet_pton(AF_INET, owned.c_str(), address.bytes.data()) == 1) return address;
    // Set before the IPv6 attempt so that a success returns an address already marked v6.
    address.family = Family::v6;
    if (inet_pton(AF_INET6, owned.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

std::optional<IpAddress> IpAddress::embedded_v4() const {
    if (family == Family::v4) return std::nullopt;
    const auto& b = bytes;
    if (is_mapped(*this)) return v4_from_bytes(*this, 12);
    // The compatible range leaves out :: and ::1, whose bytes are all zero except a last byte of 0
    // or 1; ::2 still yields 0.0.0.2.
    const bool unspecified_or_loopback = all_zero(*this, 0, 15) && b[15] <= 1;
    if (all_zero(*this, 0, 12) && !unspecified_or_loopback) return v4_from_bytes(*this, 12);
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(*this, 4, 12))
        return v4_from_bytes(*this, 12);
    // 6to4 places the IPv4 address right after the 2002 prefix: 2002:c000:201:: gives 192.0.2.1.
    if (b[0] == 0x20 && b[1] == 0x02) return v4_from_bytes(*this, 2);
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    if (family == Family::v4) return dotted(*this, 0);
    if (is_mapped(*this)) return "::ffff:" + dotted(*this, 12);
    return ipv6_text(*this);
}

std::string IpAddress::to_url_text() const {
    return family == Family::v4 ? dotted(*this, 0) : ipv6_text(*this);
}

}  // namespace platform
