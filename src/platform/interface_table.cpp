// The interface table: links from an rtnetlink dump, their IPv4 addresses
// from getifaddrs, what sysfs says about them, and their default routes.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
// After net/if.h, which the kernel's headers then leave to glibc.
#include <linux/ethtool.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/link_message.h"
#include "platform/netinfo.h"
#include "platform/remote_shell.h"

namespace kel::platform {

namespace {

// The kernel's message macros cast char pointers and mix signs; the kernel
// aligns what it sends, and parse_link_message copies out of its buffer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"

std::string attribute_text(const rtattr* attribute)
{
    // strnlen bounds the text by the payload, so a name sent without its NUL still stops at the
    // payload's end, and padding NULs are dropped.
    const auto* text = static_cast<const char*>(RTA_DATA(attribute));
    return std::string(text, strnlen(text, RTA_PAYLOAD(attribute)));
}

std::vector<unsigned char> attribute_bytes(const rtattr* attribute)
{
    // The payload is copied whole because hardware addresses differ in length by link type;
    // six_bytes later keeps only the six-byte ones.
    const auto* bytes = static_cast<const unsigned char*>(RTA_DATA(attribute));
    return std::vector<unsigned char>(bytes, bytes + RTA_PAYLOAD(attribute));
}

// IFLA_INFO_KIND inside IFLA_LINKINFO.
std::string link_info_kind(const rtattr* link_info)
{
    // Walks the attributes nested in IFLA_LINKINFO's payload. The first IFLA_INFO_KIND wins, and a
    // link without one gets an empty kind.
    int left = static_cast<int>(RTA_PAYLOAD(link_info));
    for (const rtattr* nested = static_cast<const rtattr*>(RTA_DATA(link_info)); RTA_OK(nested, left);
         nested = RTA_NEXT(nested, left))
        if (nested->rta_type == IFLA_INFO_KIND)
            return attribute_text(nested);
    return std::string();
}

// Messages of one dump of every link, in the kernel's order.
std::vector<link_message> dump_links()
{
    std::vector<link_message> links;
    const owned_fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    // A socket, send or receive failure yields an empty list rather than part of the table.
    if (!sock)
        return links;
    // SO_RCVTIMEO makes a stalled recv fail after two seconds instead of blocking, and the dump
    // then ends empty.
    timeval receive_bound{2, 0}; // a kernel dump never takes this long
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_bound, sizeof receive_bound);
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    // NLM_F_DUMP asks for every link and AF_UNSPEC filters none out. Sequence number 1 lets the
    // reply loop recognise its own answers.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifi_family = AF_UNSPEC;
    // A zeroed sockaddr_nl has port id 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return links;
    // The dump arrives over several datagrams, each holding several messages. Each recv takes one
    // datagram into this buffer, and reading goes on until NLMSG_DONE appears.
    alignas(nlmsghdr) char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(sock.get(), buffer, sizeof buffer, 0);
        // An interrupted recv is retried. Any other failure, a timeout included, or an empty read
        // discards every link gathered so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {}; // half a table would misplace the choice
        int left = static_cast<int>(got);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Messages with another sequence number do not answer this request and are skipped.
            if (message->nlmsg_seq != 1)
                continue;
            if (message->nlmsg_type == NLMSG_DONE)
                return links;
            // An error reply also discards every link already collected.
            if (message->nlmsg_type == NLMSG_ERROR)
                return {};
            // Messages that parse_link_message rejects, such as links without a name, are skipped
            // without ending the dump.
            if (auto link = parse_link_message(message, message->nlmsg_len))
                links.push_back(std::move(*link));
        }
    }
}

#pragma GCC diagnostic pop

// The permanent address through the ethtool request, for kernels that do
// not put it in the link dump; nothing when the device has none.
std::vector<unsigned char> ethtool_permanent_address(const std::string& name)
{
    constexpr std::uint32_t room = 32; // the kernel's longest hardware address
    const owned_fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A name of IFNAMSIZ characters or more would leave ifr_name without its NUL, so it is
    // refused. A shorter name keeps the zero that ifr{} put after it.
    if (!sock || name.size() >= IFNAMSIZ)
        return {};
    // The request is the ethtool_perm_addr header followed by room bytes for the kernel to fill.
    // header.size gives the room on the way in and the bytes written on the way out.
    alignas(ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + room] = {};
    ethtool_perm_addr header{};
    header.cmd = ETHTOOL_GPERMADDR;
    header.size = room;
    std::memcpy(request, &header, sizeof header);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    ifr.ifr_data = reinterpret_cast<char*>(request);
    if (::ioctl(sock.get(), SIOCETHTOOL, &ifr) != 0)
        return {};
    // The header is copied back out so its size is read aligned. A size above room is refused, so
    // data is read only within the request buffer.
    std::memcpy(&header, request, sizeof header);
    if (header.size > room)
        return {};
    const unsigned char* data = request + sizeof(ethtool_perm_addr);
    std::vector<unsigned char> address(data, data + header.size);
    // An answer of all zeros means the device reports no permanent address.
    if (std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; }))
        return {};
    return address;
}

// Only six-byte addresses become a kel_mac_address; a 20-byte address or an empty one gives
// nothing.
std::optional<kel_mac_address> six_bytes(const std::vector<unsigned char>& address)
{
    if (address.size() != 6)
        return std::nullopt;
    kel_mac_address mac;
    std::memcpy(mac.bytes, address.data(), 6);
    return mac;
}

// IPv4 addresses as "address/prefix" by interface name.
std::vector<std::pair<std::string, std::string>> ipv4_addresses()
{
    std::vector<std::pair<std::string, std::string>> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries with no address or a family other than IPv4 are skipped. An interface with
        // several IPv4 addresses gets one entry for each.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        int prefix = 0;
        if (entry->ifa_netmask != nullptr) {
            sockaddr_in mask{};
            std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
            prefix = __builtin_popcount(mask.sin_addr.s_addr);
        }
        found.emplace_back(entry->ifa_name, std::string(text) + "/" + std::to_string(prefix));
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-compare"

std::optional<link_message> parse_link_message(const void* data, std::size_t size)
{
    // size bounds every read. The header must claim room for at least an ifinfomsg and no more
    // than the caller's bytes, so a truncated or overlong message is refused before any attribute
    // is walked.
    if (size < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return std::nullopt;
    nlmsghdr header{};
    std::memcpy(&header, data, sizeof header);
    if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)) ||
        header.nlmsg_len > size)
        return std::nullopt;
    // A copy, so that attributes are read aligned whatever the caller's buffer.
    std::vector<std::uint32_t> aligned((header.nlmsg_len + 3) / 4);
    // The vector is rounded up to whole 32-bit words: a 1021-byte message gets 256 words, i.e.
    // 1024 bytes, so the copy always fits.
    std::memcpy(aligned.data(), data, header.nlmsg_len);
    const auto* message = reinterpret_cast<const nlmsghdr*>(aligned.data());
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    link_message link;
    link.index = info->ifi_index;
    link.hardware_type = info->ifi_type;
    link.flags = info->ifi_flags;
    // Attributes fill the bytes after the ifinfomsg, up to nlmsg_len. Unknown types are ignored,
    // and a type that repeats keeps its last value.
    int left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        switch (attribute->rta_type) {
        case IFLA_IFNAME:
            link.name = attribute_text(attribute);
            break;
        case IFLA_ADDRESS:
            link.address = attribute_bytes(attribute);
            break;
        case IFLA_PERM_ADDRESS:
            link.permanent_address = attribute_bytes(attribute);
            break;
        case IFLA_LINKINFO:
            link.kind = link_info_kind(attribute);
            break;
        default:
            break;
        }
    }
    // interfaces() matches sysfs entries and getifaddrs results by name, so a link without
    // IFLA_IFNAME is dropped.
    if (link.name.empty())
        return std::nullopt;
    return link;
}

#pragma GCC diagnostic pop

// Wireless wins over any kernel kind. Otherwise the kernel kind decides, with a tun link counted
// as tap when its hardware type is Ethernet. Only a link with no kernel kind, a device directory
// and Ethernet hardware is ethernet, so ("", false, ARPHRD_ETHER, false) gives other.
link_kind classify_link(const std::string& kernel_kind, bool wireless, unsigned short hardware_type, bool physical)
{
    if (wireless)
        return link_kind::wifi;
    if (kernel_kind == "bridge")
        return link_kind::bridge;
    if (kernel_kind == "bond")
        return link_kind::bond;
    if (kernel_kind == "vlan")
        return link_kind::vlan;
    if (kernel_kind == "veth")
        return link_kind::veth;
    if (kernel_kind == "tun")
        return hardware_type == ARPHRD_ETHER ? link_kind::tap : link_kind::tun;
    if (kernel_kind.empty() && physical && hardware_type == ARPHRD_ETHER)
        return link_kind::ethernet;
    return link_kind::other;
}

// Known kinds have fixed text. other falls back to the kernel's kind, such as "macvlan", and
// otherwise to "device" or "virtual", depending on whether sysfs shows a device.
std::string link_kind_text(link_kind kind, const std::string& kernel_kind, bool physical)
{
    switch (kind) {
    case link_kind::ethernet:
        return "ethernet";
    case link_kind::wifi:
        return "wifi";
    case link_kind::bridge:
        return "bridge";
    case link_kind::bond:
        return "bond";
    case link_kind::vlan:
        return "vlan";
    case link_kind::veth:
        return "veth";
    case link_kind::tun:
        return "tun";
    case link_kind::tap:
        return "tap";
    case link_kind::other:
        break;
    }
    if (!kernel_kind.empty())
        return kernel_kind;
    return physical ? "device" : "virtual";
}

std::vector<interface_info> linux_netinfo::interfaces() const
{
    // The route table file is read whole and handed to default_routes. A file that cannot be
    // opened yields empty text.
    std::ifstream file(route_table_);
    std::stringstream table;
    table << file.rdbuf();
    const auto routes = default_routes(table.str());
    const auto addresses = ipv4_addresses();

    std::vector<interface_info> found;
    // Loopback links are left out; every other link in the dump becomes one entry, even when it is
    // down.
    for (link_message& link : dump_links()) {
        if ((link.flags & IFF_LOOPBACK) != 0)
            continue;
        interface_info item;
        item.name = link.name;
        item.index = link.index;
        item.kernel_kind = link.kind;
        item.up = (link.flags & IFF_UP) != 0;
        // The error_code overloads make a sysfs entry that cannot be checked count as absent
        // instead of throwing.
        std::error_code ec;
        const std::filesystem::path dir = sys_class_net_ / link.name;
        // A device subdirectory marks a link backed by hardware; a wireless or phy80211 entry
        // marks a Wi-Fi link.
        item.physical = std::filesystem::exists(dir / "device", ec);
        const bool wireless =
            std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
        item.kind = classify_link(link.kind, wireless, link.hardware_type, item.physical);
        item.mac = six_bytes(link.address);
        // Only devices are made with an address of their own; asking each of
        // a container host's hundred veths would cost more than the rest.
        if (link.permanent_address.empty() && item.mac && item.physical)
            link.permanent_address = ethtool_permanent_address(link.name);
        // When the dump gave no permanent address and the ethtool request was not made or found
        // none, permanent_mac stays empty.
        item.permanent_mac = six_bytes(link.permanent_address);
        for (const auto& [name, text] : addresses)
            if (name == link.name)
                item.ipv4.push_back(text);
        // route_rank is the link's position in default_routes' list and route_metric that entry's
        // metric. When a name appears more than once the last entry wins, so entries at 0 and 2
        // leave rank 2.
        for (std::size_t rank = 0; rank < routes.size(); ++rank)
            if (routes[rank].first == link.name) {
                item.route_metric = routes[rank].second;
                item.route_rank = static_cast<int>(rank);
            }
        found.push_back(std::move(item));
    }
    // The order of adapter_macs: devices first, then by interface index.
    std::stable_sort(found.begin(), found.end(), [](const interface_info& a, const interface_info& b) {
        // Devices sort before virtual links, and within each group by ascending index; stable_sort
        // keeps dump order for equal keys.
        return a.physical != b.physical ? a.physical : a.index < b.index;
    });
    return found;
}

} // namespace kel::platform
