// The Linux network layer: the default-route table reading, and the names
// against the running system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/netinfo.h"

namespace {

using strings = std::vector<std::string>;

TEST(route_table, default_routes_by_metric_then_table_order)
{
    const std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                              "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n" // VPN, preferred
                              "eth1\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                              "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n" // a subnet, not default
                              "eth2\t00000000\t0102A8C0\t0002\t0\t0\t10\t00000000\t0\t0\t0\n"  // not up
                              "eth1\t00000000\t0103A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n" // eth1 again
                              "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                              "garbage line\n";
    EXPECT_EQ(kel::platform::linux_netinfo::default_route_interfaces(table), (strings{"wg0", "eth1", "eth0"}));
    EXPECT_TRUE(kel::platform::linux_netinfo::default_route_interfaces("").empty());
}

TEST(system_names, netbios_is_the_upper_case_first_label_of_the_host_name)
{
    char buffer[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    std::string label(buffer);
    label = label.substr(0, label.find('.'));
    std::string upper = label;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const kel::platform::host_names names = kel::platform::system_netinfo()->names();
    EXPECT_EQ(names.netbios, upper);
    EXPECT_EQ(names.dns_host, label);
    EXPECT_EQ(names.dns_full.substr(0, label.size()), label);
    const std::size_t dot = names.dns_full.find('.');
    EXPECT_EQ(names.dns_domain, dot == std::string::npos ? std::string() : names.dns_full.substr(dot + 1));
}

} // namespace
