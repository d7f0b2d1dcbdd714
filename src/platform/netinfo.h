// The machine's network identity: its names and the hardware addresses of
// its interfaces. The seam the local host is built on; tests put fixed
// answers behind it. Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kellicextreg/kel_mac_address.h"
#include "platform/name_resolution.h"

namespace kel::platform {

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

/// The running system's netinfo, shared.
std::shared_ptr<const netinfo> system_netinfo();

} // namespace kel::platform
