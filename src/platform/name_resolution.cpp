/*
 * Thin wrappers over the C library resolver and interface calls. Each returns an IPv4 address as
 * four bytes in network order, with the first octet at index 0, and reports failure as an empty
 * optional rather than an error code.
 */
#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kel::platform {

namespace {

// Owns a getaddrinfo list so it is freed on every return path, including the return from inside
// the loop.
struct addrinfo_list {
    addrinfo* list = nullptr;
    ~addrinfo_list()
    {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};

} // namespace

std::optional<ipv4_bytes> first_ipv4_address(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    addrinfo_list found;
    // Null hints ask for every family; non-AF_INET entries are skipped below, so a name with only
    // IPv6 addresses yields nothing.
    if (::getaddrinfo(name.c_str(), nullptr, nullptr, &found.list) != 0)
        return std::nullopt;
    for (const addrinfo* entry = found.list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ai_addr, sizeof address);
        ipv4_bytes bytes{};
        std::memcpy(bytes.data(), &address.sin_addr, 4);
        return bytes;
    }
    return std::nullopt;
}

std::optional<std::string> host_name_of(const ipv4_bytes& address)
{
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    std::memcpy(&socket_address.sin_addr, address.data(), 4);
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address, host, sizeof host,
                      nullptr, 0, NI_NUMERICSERV) != 0)
        return std::nullopt;
    return std::string(host);
}

std::optional<ipv4_bytes> ipv4_literal(const std::string& text)
{
    ipv4_bytes bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

bool is_own_ipv4_address(const ipv4_bytes& address)
{
    if (address[0] == 127)
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    // Stops at the first matching interface address; entries without an address or of another
    // family are skipped.
    for (const ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        own = std::memcmp(&in->sin_addr, address.data(), 4) == 0;
    }
    ::freeifaddrs(list);
    return own;
}

} // namespace kel::platform
