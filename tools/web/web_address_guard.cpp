/*
 * Decides which hosts web_fetch may connect to. validate_host normalises the host with guard_host,
 * refuses local names, judges an IP literal as it stands, and otherwise resolves the name on a
 * detached thread raced against the deadline and the token. A single private or reserved address
 * in the answer refuses the whole host. An accepted name carries the addresses that passed, so the
 * connection can be held to them.
 */
#include "tools/web/web_address_guard.h"

#include <fmt/format.h>

#include <thread>

#include "platform/ascii.h"
#include "platform/oneshot.h"
#include "platform/unicode.h"

namespace tools::web_fetch {

namespace {

using platform::IpAddress;
using LookupResult = std::expected<std::vector<IpAddress>, std::string>;

bool is_private_v4(const IpAddress& address) {
    const auto a = address.bytes[0], b = address.bytes[1];
    return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 ||
           (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           a >= 224;
}

bool is_private_v6(const IpAddress& address) {
    // first is the leading 16-bit group; the masks keep its top 7 or 10 bits, so fe80::1 gives
    // 0xFE80 under 0xFFC0.
    const unsigned first = address.bytes[0] << 8 | address.bytes[1];
    bool zero_prefix = true;
    for (std::size_t i = 0; i < 15; ++i) zero_prefix = zero_prefix && address.bytes[i] == 0;
    // A zero prefix over bytes 0 to 14 with a last byte of 0 or 1 is exactly :: or ::1.
    return (zero_prefix && address.bytes[15] <= 1) || first >= 0xFF00 ||
           (first & 0xFE00) == 0xFC00 || (first & 0xFFC0) == 0xFE80 || (first & 0xFFC0) == 0xFEC0;
}

// The resolver's answer, or none when the deadline or the token came first. The
// lookup thread is left to finish on its own; its answer is then dropped.
std::optional<LookupResult> lookup_before(const platform::HostResolver& resolver,
                                          const std::string& host,
                                          std::chrono::steady_clock::time_point deadline,
                                          const platform::CancellationToken& cancel) {
    // Checked first so no thread is started once time is up.
    if (std::chrono::steady_clock::now() >= deadline || cancel.is_cancelled()) return std::nullopt;
    platform::OneShot<LookupResult> answer;
    // The lambda holds its own copies of resolver and host, so the detached thread uses nothing
    // from this frame.
    std::thread([answer, resolver, host] { answer.set(resolver(host)); }).detach();
    return answer.wait_for(deadline - std::chrono::steady_clock::now(), cancel);
}

}  // namespace

bool is_local_hostname(std::string_view host) {
    // The suffixes keep their leading dot, so "a.local" is refused but "nonlocal" is not.
    return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
           host.ends_with(".internal");
}

bool is_private_or_reserved(const IpAddress& address) {
    if (address.family == IpAddress::Family::v4) return is_private_v4(address);
    if (auto embedded = address.embedded_v4(); embedded && is_private_v4(*embedded)) return true;
    return is_private_v6(address);
}

std::string guard_host(const platform::Url& url) {
    std::string_view host = platform::trim_white_space(url.host());
    while (host.ends_with('.')) host.remove_suffix(1);
    return platform::ascii_lowercase(host);
}

std::expected<AcceptedHost, GuardRefusal> validate_host(
    const platform::Url& url, const platform::HostResolver& resolver,
    std::chrono::steady_clock::time_point deadline, const platform::CancellationToken& cancel) {
    auto refuse = [](std::string message) {
        return std::unexpected(GuardRefusal{false, std::move(message)});
    };
    // A URL without a host passes with no addresses and no lookup.
    if (url.host().empty()) return AcceptedHost{};
    const std::string host = guard_host(url);
    if (is_local_hostname(host))
        return refuse(fmt::format("Local/private hostname is not allowed: {}", host));
    if (auto literal = IpAddress::parse(host)) {
        if (is_private_or_reserved(*literal))
            return refuse(fmt::format("Private/reserved IP is not allowed: {}", host));
        return AcceptedHost{};
    }
    // An IPv6 literal keeps its brackets here and stands for itself without a lookup.
    std::optional<IpAddress> bracketed;
    if (host.starts_with('[') && host.ends_with(']'))
        bracketed = IpAddress::parse(std::string_view(host).substr(1, host.size() - 2));
    LookupResult addresses = std::vector<IpAddress>{};
    if (bracketed) {
        addresses->push_back(*bracketed);
    } else {
        auto answer = lookup_before(resolver, host, deadline, cancel);
        // No answer means the deadline or the token came first; timed_out is set and the message
        // left empty.
        if (!answer) return std::unexpected(GuardRefusal{true, {}});
        addresses = std::move(*answer);
    }
    if (!addresses) return refuse(fmt::format("DNS lookup failed for {}: {}", host, addresses.error()));
    for (const IpAddress& address : *addresses) {
        if (is_private_or_reserved(address)) {
            return refuse(
                fmt::format("Resolved IP is private/reserved: {} -> {}", host, address.to_string()));
        }
    }
    // A bracketed literal is marked not looked up; a name whose lookup returned no addresses still
    // passes here, with an empty list.
    return AcceptedHost{!bracketed, std::move(*addresses)};
}

}  // namespace tools::web_fetch
