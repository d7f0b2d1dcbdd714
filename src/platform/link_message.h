// One rtnetlink link answer (RTM_NEWLINK) read into plain values. Pure
// functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kel::platform {

struct link_message {
    int index = 0;
    unsigned short hardware_type = 0; ///< ARPHRD_*
    unsigned flags = 0;               ///< IFF_*
    std::string name;
    std::string kind; ///< IFLA_INFO_KIND, empty when the link has none
    std::vector<unsigned char> address;
    std::vector<unsigned char> permanent_address; ///< IFLA_PERM_ADDRESS; the kernel leaves it out when all zero
};

/// The link described by the netlink message at `data` (`size` bytes, the
/// message's own length checked against it); nothing when it is not a
/// well-formed RTM_NEWLINK message.
std::optional<link_message> parse_link_message(const void* data, std::size_t size);

} // namespace kel::platform
