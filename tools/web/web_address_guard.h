// The private-address guard of web_fetch: which hosts a fetch may reach.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancellation_token.h"
#include "platform/host_lookup.h"
#include "platform/ip_address.h"
#include "platform/url.h"

namespace tools::web_fetch {

// "localhost" and names ending in ".localhost", ".local" or ".internal" (the bare
// ".local" and ".internal" too); `host` is already normalised.
bool is_local_hostname(std::string_view host);

// Addresses a fetch must not reach: IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16,
// 172.16/12, 192.168/16, 224/3; IPv6 ::, ::1, ff00::/8, fc00::/7, fe80::/10 and
// fec0::/10; and an IPv6 address that embeds an IPv4 one (IpAddress::embedded_v4)
// when that IPv4 address is refused.
bool is_private_or_reserved(const platform::IpAddress& address);

// The host as the guard judges it: trimmed, trailing dots removed, lower case.
std::string guard_host(const platform::Url& url);

struct AcceptedHost {
    // True when the host is a name: the connection must then use only `addresses`.
    bool looked_up = false;
    std::vector<platform::IpAddress> addresses;  // the lookup's answer, or an IPv6 literal
};

struct GuardRefusal {
    bool timed_out = false;  // the deadline passed while the name was looked up
    std::string message;     // the refusal, when not timed out
};

// Judges the host of `url`. A host name is looked up and every address it has must
// pass; no host and IP literals need no lookup. A lookup runs on a thread of its own and
// is raced against `deadline` and `cancel`; it is not started once the deadline has
// passed, so refusals by name or literal come first even with no time left.
[[nodiscard]] std::expected<AcceptedHost, GuardRefusal> validate_host(
    const platform::Url& url, const platform::HostResolver& resolver,
    std::chrono::steady_clock::time_point deadline, const platform::CancellationToken& cancel);

}  // namespace tools::web_fetch
