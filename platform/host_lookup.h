// Looking up the addresses of a host name with the system resolver.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/ip_address.h"

namespace platform {

// The addresses of `host` in the resolver's order, or the resolver's error text.
// Blocks the calling thread; safe to call from any thread.
using HostResolver =
    std::function<std::expected<std::vector<IpAddress>, std::string>(const std::string& host)>;

// The system resolver (getaddrinfo, stream sockets, IPv4 and IPv6).
[[nodiscard]] std::expected<std::vector<IpAddress>, std::string> lookup_host(
    const std::string& host);

}  // namespace platform
