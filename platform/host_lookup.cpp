/*
 * Resolves a host name with getaddrinfo for stream sockets of either family. It copies the raw
 * address bytes of each IPv4 or IPv6 answer into an IpAddress, keeping the resolver's order.
 */
#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "platform/os_error.h"

namespace platform {

std::expected<std::vector<IpAddress>, std::string> lookup_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        // With EAI_SYSTEM the cause is in errno, so the text comes from there; every other code
        // has its own resolver text.
        std::string reason = code == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(code);
        return std::unexpected("failed to look up address information: " + reason);
    }
    // Frees the answer list on every return from here on, including the normal one.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        IpAddress address;
        if (entry->ai_family == AF_INET) {
            std::memcpy(address.bytes.data(),
                        &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            address.family = IpAddress::Family::v6;
            std::memcpy(address.bytes.data(),
                        &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
        } else {
            // Answers of other families are skipped, so success can carry an empty vector.
            continue;
        }
        addresses.push_back(address);
    }
    return addresses;
}

}  // namespace platform
