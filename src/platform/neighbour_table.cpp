// Neighbour lookup over the kernel's neighbour table (rtnetlink).
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/netinfo.h"
#include "platform/remote_shell.h"

namespace kel::platform {

namespace {

using clock = std::chrono::steady_clock;

// States in which the entry holds the neighbour's answered address.
constexpr unsigned complete_states = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

// A datagram to the discard port: the kernel resolves the neighbour to send it.
void provoke_resolution(const ipv4_bytes& address)
{
    // Non-blocking, with an empty payload; the send result is ignored because only the neighbour
    // resolution it triggers matters.
    const owned_fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    std::memcpy(&to.sin_addr, address.data(), 4);
    ::sendto(sock.get(), "", 0, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Asks for the whole IPv4 neighbour table.
bool request_table(int sock, unsigned sequence)
{
    // A netlink header followed by an ndmsg whose family limits the dump to IPv4 entries.
    // NLM_F_DUMP asks for the whole table, and the sequence number lets read_table tell this
    // dump's replies from older ones.
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(sock, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof request);
}

// The kernel's message macros cast char pointers and mix signs; the kernel
// aligns what it sends.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"

// The complete entry for `address` in one neighbour message, if it is one.
std::optional<kel_mac_address> entry_address(const nlmsghdr* message, const ipv4_bytes& address)
{
    // Rejects other message types, and messages too short for an ndmsg, before the body is read.
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return std::nullopt;
    const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
    if (neighbour->ndm_family != AF_INET || (neighbour->ndm_state & complete_states) == 0)
        return std::nullopt;
    bool matches = false;
    std::optional<kel_mac_address> mac;
    // Attributes may come in any order, so the destination match and the link-layer address are
    // collected separately. The address is returned only when NDA_DST equals the wanted address,
    // and a matching entry without a 6-byte address yields nothing.
    int left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute =
             reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const std::size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && size == 4)
            matches = std::memcmp(RTA_DATA(attribute), address.data(), 4) == 0;
        else if (attribute->rta_type == NDA_LLADDR && size == 6) {
            kel_mac_address found;
            std::memcpy(found.bytes, RTA_DATA(attribute), 6);
            mac = found;
        }
    }
    return matches ? mac : std::nullopt;
}

// One pass over the table: the entry's address, if complete.
std::optional<kel_mac_address> read_table(int sock, unsigned sequence, const ipv4_bytes& address, bool& failed)
{
    if (!request_table(sock, sequence)) {
        failed = true;
        return std::nullopt;
    }
    std::optional<kel_mac_address> found;
    // Keeps reading until this dump's NLMSG_DONE even after a match, so the dump is drained. A
    // receive timeout, error or NLMSG_ERROR sets failed but still returns any match already found.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = true;
            return found;
        }
        int left = static_cast<int>(got);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Replies left over from an earlier dump that was abandoned partway carry an older
            // sequence number and are skipped.
            if (message->nlmsg_seq != sequence)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return found;
            if (message->nlmsg_type == NLMSG_ERROR) {
                failed = true;
                return found;
            }
            if (!found)
                found = entry_address(message, address);
        }
    }
}

#pragma GCC diagnostic pop

} // namespace

std::optional<kel_mac_address> neighbour_mac(const ipv4_bytes& address, std::chrono::milliseconds bound)
{
    // Loopback, unspecified and own addresses have no neighbour entry.
    if (address[0] == 127 || address[0] == 0 || is_own_ipv4_address(address))
        return std::nullopt;
    // A route netlink socket reaches the neighbour table; the receive timeout set below keeps each
    // recv from blocking for more than a second.
    const owned_fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!sock)
        return std::nullopt;
    timeval receive_bound{1, 0}; // a kernel dump never takes this long
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_bound, sizeof receive_bound);
    // The table is read once first, so an entry that already exists is returned without sending
    // anything. Otherwise one datagram triggers resolution, and the table is re-read every 20 ms
    // until a match, a failed read or the bound; a 200 ms bound gives about ten more passes.
    const auto end = clock::now() + bound;
    bool failed = false;
    unsigned sequence = 1;
    if (auto known = read_table(sock.get(), sequence++, address, failed))
        return known;
    provoke_resolution(address);
    while (!failed && clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto found = read_table(sock.get(), sequence++, address, failed))
            return found;
    }
    return std::nullopt;
}

} // namespace kel::platform
