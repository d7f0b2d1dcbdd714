#include "platform/name_resolution.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kel::platform {

namespace {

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

} // namespace kel::platform
