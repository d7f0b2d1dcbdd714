// The machine's network identity: its names and the hardware addresses of
// its interfaces. The seam the local host is built on; tests put fixed
// answers behind it. Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kellicextreg/kel_mac_address.h"
#include "platform/name_resolution.h"

namespace kel::platform {

/// What an interface is. Kinds other than these (macvlan, vxlan, ...) are
/// `other`, with the kernel's own name in `interface_info::kernel_kind`.
enum class link_kind { ethernet, wifi, bridge, bond, vlan, veth, tun, tap, other };

/// The word `kel-lic host --explain` shows for a kind: the enumerator's
/// name, or for `other` the kernel's kind ("virtual" when it has none).
std::string link_kind_text(link_kind kind, const std::string& kernel_kind, bool physical);

/// One network interface as rtnetlink and sysfs describe it.
struct interface_info {
    std::string name;
    int index = 0;
    link_kind kind = link_kind::other;
    std::string kernel_kind; ///< the link's kind as the kernel names it ("bridge", "macvlan"); empty for a device
    bool physical = false;   ///< a device stands behind it (sysfs "device")
    bool up = false;
    std::optional<kel_mac_address> mac;           ///< current address, when it has 6 bytes
    std::optional<kel_mac_address> permanent_mac; ///< the address the device was made with, when it has one
    std::vector<std::string> ipv4;                ///< "address/prefix", in the order the system lists them
    std::optional<long> route_metric;             ///< lowest metric of its IPv4 default routes
    std::optional<int> route_rank;                ///< its place among default-route interfaces, 0 = preferred
};

/// The second-lowest bit of the first byte: set by whoever assigned the
/// address locally (random Wi-Fi addresses, virtual interfaces, an
/// administrator's choice), clear in a maker's burned-in address.
inline bool locally_administered(const kel_mac_address& mac) noexcept
{
    return (mac.bytes[0] & 0x02) != 0;
}

/// A kind from what the kernel says about a link: its rtnetlink kind,
/// whether sysfs shows it as wireless, its hardware type (ARPHRD_*) and
/// whether a device stands behind it.
link_kind classify_link(const std::string& kernel_kind, bool wireless, unsigned short hardware_type, bool physical);

/// The four names (UTF-8); a name that cannot be found is empty.
struct host_names {
    std::string netbios;    ///< first label of the host name, upper case
    std::string dns_host;   ///< first label of the host name
    std::string dns_full;   ///< canonical name when it has a dot, else the host name
    std::string dns_domain; ///< the full name after its first dot
};

class netinfo {
public:
    virtual ~netinfo() = default;
    virtual host_names names() const = 0;
    /// Interfaces carrying an IPv4 default route, preferred route first.
    virtual std::vector<kel_mac_address> primary_macs() const = 0;
    /// Every non-loopback interface with a 6-byte address: interfaces with a
    /// device behind them first, then virtual ones (bridges, veth, tunnels),
    /// each group in interface-index order.
    virtual std::vector<kel_mac_address> adapter_macs() const = 0;
    /// Every non-loopback interface in the order of `adapter_macs` (devices
    /// first, then by interface index), those without a 6-byte address
    /// included. Empty when the implementation cannot tell.
    virtual std::vector<interface_info> interfaces() const { return {}; }
};

/// The answers of the running Linux system: the host name and resolver, the
/// routing table (`route_table`, the /proc/net/route format), the interface
/// list, and `sys_class_net` to tell devices from virtual interfaces.
class linux_netinfo final : public netinfo {
public:
    explicit linux_netinfo(std::filesystem::path route_table = "/proc/net/route",
                           std::filesystem::path sys_class_net = "/sys/class/net");
    host_names names() const override;
    std::vector<kel_mac_address> primary_macs() const override;
    std::vector<kel_mac_address> adapter_macs() const override;
    std::vector<interface_info> interfaces() const override;

    /// Each interface with an IPv4 default route in the table text, with
    /// its lowest metric, preferred first (table order among equals).
    static std::vector<std::pair<std::string, long>> default_routes(const std::string& table);
    /// Interface names with an IPv4 default route in the table text, lowest
    /// metric first (table order among equals), each once.
    static std::vector<std::string> default_route_interfaces(const std::string& table);

private:
    std::filesystem::path route_table_;
    std::filesystem::path sys_class_net_;
};

/// The hardware address of `address` as the kernel's neighbour table knows
/// it: a datagram to the address provokes resolution, then the table is
/// read until a complete entry appears or `bound` passes. Nothing for a
/// node off the segment, one that does not answer, loopback or this
/// machine's own addresses. Thread-safe.
std::optional<kel_mac_address> neighbour_mac(const ipv4_bytes& address,
                                             std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

/// The NetBIOS name `linux_netinfo::names()` gives, from the host name
/// alone: no resolver, no interface list. Empty when there is no host name.
std::string system_netbios_name();

/// The running system's netinfo, shared.
std::shared_ptr<const netinfo> system_netinfo();

} // namespace kel::platform
