/*
 * Answers the Linux host's network identity from the host name, the resolver, a routing table in
 * /proc/net/route form and the interface address list. hardware_links walks getifaddrs on each
 * call and keeps packet-family entries that have 6-byte addresses. primary_macs matches those
 * names against the interfaces that default_route_interfaces pulls from the table text, and
 * adapter_macs orders them by whether sysfs shows a device folder. names and system_netbios_name
 * both start from gethostname and first_label, and names also asks getaddrinfo for a canonical
 * name. system_netinfo hands out one shared linux_netinfo built with the default paths.
 */
#include "platform/netinfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/name_labels.h"

namespace kel::platform {

namespace {

// Owns the getifaddrs list; a failed call leaves it null, so a walk over it sees no entries, and
// deleting the copy operations keeps the list freed exactly once.
struct ifaddrs_holder {
    ifaddrs* list = nullptr;
    ifaddrs_holder()
    {
        if (::getifaddrs(&list) != 0)
            list = nullptr;
    }
    ~ifaddrs_holder()
    {
        if (list != nullptr)
            ::freeifaddrs(list);
    }
    ifaddrs_holder(const ifaddrs_holder&) = delete;
    ifaddrs_holder& operator=(const ifaddrs_holder&) = delete;
};

// Frees the getaddrinfo result on scope exit; list stays null when the call fails.
struct addrinfo_holder {
    addrinfo* list = nullptr;
    ~addrinfo_holder()
    {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};

struct link_entry {
    std::string name;
    int index = 0;
    kel_mac_address mac;
};

// Interfaces with a 6-byte hardware address, loopback left out, in the
// order the system lists them.
std::vector<link_entry> hardware_links()
{
    std::vector<link_entry> links;
    ifaddrs_holder holder;
    for (const ifaddrs* entry = holder.list; entry != nullptr; entry = entry->ifa_next) {
        // Only AF_PACKET entries carry the link-layer address, so each interface's IPv4 and IPv6
        // entries are passed over here.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        sockaddr_ll link{};
        // Copied into a local sockaddr_ll instead of reading through a cast pointer.
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        // An address of any other length, including none, drops the interface.
        if (link.sll_halen != 6)
            continue;
        // A name seen before keeps its first entry, so each interface appears once.
        if (std::any_of(links.begin(), links.end(), [&](const link_entry& l) { return l.name == entry->ifa_name; }))
            continue;
        link_entry item;
        item.name = entry->ifa_name;
        item.index = link.sll_ifindex;
        std::memcpy(item.mac.bytes, link.sll_addr, 6);
        links.push_back(std::move(item));
    }
    return links;
}

// Only ASCII a-z change, with no locale involved; bytes of a UTF-8 name at 0x80 and above pass
// through untouched.
std::string ascii_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

linux_netinfo::linux_netinfo(std::filesystem::path route_table, std::filesystem::path sys_class_net)
    : route_table_(std::move(route_table)), sys_class_net_(std::move(sys_class_net))
{}

host_names linux_netinfo::names() const
{
    host_names names;
    // The buffer is one byte larger than the size passed, and it starts zeroed, so it stays
    // terminated even when the name is truncated.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return names;
    const std::string host = buffer;
    // When first_label finds nothing, netbios and dns_host are empty while dns_full still gets the
    // whole host name.
    const std::string first = first_label(host).value_or(std::string());
    names.netbios = ascii_upper(first);
    names.dns_host = first;
    names.dns_full = host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo_holder found;
    // The canonical name is used only when it has a dot: host "build7" with canonical name
    // "build7.lab.example" gets that full name, while a canonical "build7" leaves the host name.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found.list) == 0 && found.list != nullptr &&
        found.list->ai_canonname != nullptr && std::strchr(found.list->ai_canonname, '.') != nullptr)
        names.dns_full = found.list->ai_canonname;
    // Taken from dns_full after the canonical lookup, so the example above gives "lab.example".
    names.dns_domain = domain_part(names.dns_full).value_or(std::string());
    return names;
}

std::vector<std::pair<std::string, long>> linux_netinfo::default_routes(const std::string& table)
{
    std::vector<std::pair<std::string, long>> routes;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        // A line with fewer than eight fields is skipped, and extra fields are ignored.
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
            continue;
        const unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
        // Destination and mask are hexadecimal; both zero marks a default route.
        if (std::strtoul(destination.c_str(), nullptr, 16) != 0 || std::strtoul(mask.c_str(), nullptr, 16) != 0 ||
            (flag_bits & 0x1) == 0) // RTF_UP
            continue;
        routes.emplace_back(iface, std::strtol(metric.c_str(), nullptr, 10));
    }
    // The sort is stable, so the first entry kept for each interface is its lowest metric. For
    // example, eth0 600, wlan0 100, eth0 50 sorts to eth0 50, wlan0 100, eth0 600 and yields [eth0
    // 50, wlan0 100].
    std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::string, long>> first;
    for (auto& r : routes)
        if (std::none_of(first.begin(), first.end(), [&](const auto& f) { return f.first == r.first; }))
            first.push_back(std::move(r));
    return first;
}

std::vector<std::string> linux_netinfo::default_route_interfaces(const std::string& table)
{
    std::vector<std::string> names;
    for (auto& route : default_routes(table))
        names.push_back(std::move(route.first));
    return names;
}

std::vector<kel_mac_address> linux_netinfo::primary_macs() const
{
    // A missing table gives empty text, hence no default routes and no addresses.
    std::ifstream file(route_table_);
    std::stringstream table;
    table << file.rdbuf();
    const std::vector<link_entry> links = hardware_links();
    std::vector<kel_mac_address> macs;
    // The result follows route preference; default-route interfaces without a hardware entry are
    // left out.
    for (const std::string& iface : default_route_interfaces(table.str())) {
        const auto link =
            std::find_if(links.begin(), links.end(), [&](const link_entry& l) { return l.name == iface; });
        if (link != links.end()) // a tunnel carries no hardware address
            macs.push_back(link->mac);
    }
    return macs;
}

std::vector<kel_mac_address> linux_netinfo::adapter_macs() const
{
    std::vector<link_entry> links = hardware_links();
    // The key is false for devices, so devices sort ahead of virtual interfaces.
    std::vector<std::pair<bool, const link_entry*>> order;
    for (const link_entry& link : links) {
        std::error_code ec;
        // The error_code overload counts a failed check as virtual instead of throwing.
        const bool physical = std::filesystem::exists(sys_class_net_ / link.name / "device", ec);
        order.emplace_back(!physical, &link);
    }
    // The pointers stay valid because links is not changed after the loop.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->index < b.second->index;
    });
    std::vector<kel_mac_address> macs;
    for (const auto& entry : order)
        macs.push_back(entry.second->mac);
    return macs;
}

std::string system_netbios_name()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return {};
    // Gives the same value as names().netbios, without the resolver lookup.
    return ascii_upper(first_label(buffer).value_or(std::string()));
}

std::shared_ptr<const netinfo> system_netinfo()
{
    // The static is initialised once, even with racing callers, and every caller shares that
    // object.
    static const std::shared_ptr<const netinfo> system = std::make_shared<linux_netinfo>();
    return system;
}

} // namespace kel::platform
