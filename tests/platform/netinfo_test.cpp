// The Linux network layer: the default-route table reading, and the names
// against the running system.
#include <gtest/gtest.h>

#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/link_message.h"
#include "platform/netinfo.h"

namespace {

using strings = std::vector<std::string>;

// A row counts as a default route when Destination and Mask are zero and the flags include the
// 0001 bit; kept rows go in metric order, ties stay in table order, and each interface appears
// once. Traced: wg0 at 50 comes first; eth2 has the lowest metric, 10, but flags 0002, so it is
// dropped; eth1 and eth0 tie at 100 and keep file order; the second eth1 row at 200 adds no entry;
// the eth0 subnet row, docker0, the header and the garbage line are skipped.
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
    // Empty input yields an empty list rather than an error.
    EXPECT_TRUE(kel::platform::linux_netinfo::default_route_interfaces("").empty());
    using routes = std::vector<std::pair<std::string, long>>;
    // default_routes makes the same selection in the same order and pairs each interface with the
    // metric of its kept row.
    EXPECT_EQ(kel::platform::linux_netinfo::default_routes(table), (routes{{"wg0", 50}, {"eth1", 100}, {"eth0", 100}}));
}

// An RTM_NEWLINK message built attribute by attribute, as the kernel lays
// it out.
class link_message_builder {
public:
    // Reserves the netlink header and ifinfomsg; the header stays zero here and is only written by
    // message(), so attributes can keep being appended before its length is known.
    explicit link_message_builder(unsigned short hardware_type = ARPHRD_ETHER, int index = 3)
    {
        bytes_.resize(NLMSG_LENGTH(sizeof(ifinfomsg)));
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_type = hardware_type;
        info.ifi_flags = 1; // IFF_UP
        std::memcpy(bytes_.data() + NLMSG_HDRLEN, &info, sizeof info);
    }
    // Returns the builder so attributes chain in whatever order a test needs.
    link_message_builder& add(unsigned short type, const void* data, std::size_t size)
    {
        append(bytes_, type, data, size);
        return *this;
    }
    link_message_builder& add_text(unsigned short type, const std::string& text)
    {
        // The extra byte keeps the terminating NUL inside the attribute, as the kernel sends
        // interface names.
        return add(type, text.c_str(), text.size() + 1);
    }
    link_message_builder& add_kind(const std::string& kind)
    {
        // The kind is nested as IFLA_INFO_KIND inside an IFLA_LINKINFO attribute, so the parser
        // has to descend one level to find it.
        std::vector<unsigned char> nested;
        append(nested, IFLA_INFO_KIND, kind.c_str(), kind.size() + 1);
        return add(IFLA_LINKINFO, nested.data(), nested.size());
    }
    // Works on a copy, so one builder can produce several messages; the type argument lets a test
    // send RTM_DELLINK with an otherwise valid body.
    std::vector<unsigned char> message(unsigned short type = RTM_NEWLINK) const
    {
        std::vector<unsigned char> out = bytes_;
        nlmsghdr header{};
        header.nlmsg_len = static_cast<unsigned>(out.size());
        header.nlmsg_type = type;
        std::memcpy(out.data(), &header, sizeof header);
        return out;
    }

private:
    // rta_len counts header plus payload without padding, while the buffer grows by RTA_SPACE,
    // which rounds up to the attribute alignment; resize zero-fills the pad, so the next attribute
    // starts aligned. For a 6-byte address RTA_LENGTH is 10 and RTA_SPACE is 12.
    static void append(std::vector<unsigned char>& to, unsigned short type, const void* data, std::size_t size)
    {
        rtattr attribute{};
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        attribute.rta_type = type;
        const std::size_t at = to.size();
        to.resize(at + RTA_SPACE(size));
        std::memcpy(to.data() + at, &attribute, sizeof attribute);
        std::memcpy(to.data() + at + RTA_LENGTH(0), data, size);
    }
    std::vector<unsigned char> bytes_;
};

TEST(link_message, addresses_kind_and_name)
{
    const unsigned char current[6] = {0x06, 0x5a, 0x11, 0x22, 0x33, 0x44};
    const unsigned char permanent[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const auto wifi = link_message_builder()
                          .add_text(IFLA_IFNAME, "wlan0")
                          .add(IFLA_ADDRESS, current, 6)
                          .add(IFLA_PERM_ADDRESS, permanent, 6)
                          .message();
    const auto parsed = kel::platform::parse_link_message(wifi.data(), wifi.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "wlan0");
    EXPECT_EQ(parsed->index, 3);
    EXPECT_EQ(parsed->hardware_type, ARPHRD_ETHER);
    EXPECT_EQ(parsed->address, std::vector<unsigned char>(current, current + 6));
    EXPECT_EQ(parsed->permanent_address, std::vector<unsigned char>(permanent, permanent + 6));
    EXPECT_TRUE(parsed->kind.empty());

    // The bridge message puts its attributes in another order than the wifi one, so the parser
    // must find them by type, not position; it carries no IFLA_PERM_ADDRESS, hence the empty
    // permanent address.
    const auto bridge =
        link_message_builder().add_kind("bridge").add(IFLA_ADDRESS, current, 6).add_text(IFLA_IFNAME, "br0").message();
    const auto parsed_bridge = kel::platform::parse_link_message(bridge.data(), bridge.size());
    ASSERT_TRUE(parsed_bridge);
    EXPECT_EQ(parsed_bridge->kind, "bridge");
    EXPECT_EQ(parsed_bridge->name, "br0");
    EXPECT_TRUE(parsed_bridge->permanent_address.empty());

    // Not a link, no name, or shorter than it says: nothing.
    const auto deleted = link_message_builder().add_text(IFLA_IFNAME, "eth0").message(RTM_DELLINK);
    EXPECT_FALSE(kel::platform::parse_link_message(deleted.data(), deleted.size()));
    const auto nameless = link_message_builder().add(IFLA_ADDRESS, current, 6).message();
    EXPECT_FALSE(kel::platform::parse_link_message(nameless.data(), nameless.size()));
    // Dropping 4 bytes leaves the buffer shorter than the nlmsg_len written in its header, and 8
    // bytes is less than the 16-byte netlink header itself.
    EXPECT_FALSE(kel::platform::parse_link_message(wifi.data(), wifi.size() - 4));
    EXPECT_FALSE(kel::platform::parse_link_message(wifi.data(), 8));
}

// The kernel's kind decides when present; an empty kind on a physical ethernet-type device becomes
// wifi or ethernet by the wireless flag. tun is split by hardware type, ARPHRD_NONE giving tun and
// ARPHRD_ETHER tap. An unknown kind maps to other, with the kernel's kind as its text; an empty
// kind gives "virtual" when not physical and "device" for a physical non-ethernet type.
TEST(link_kind, from_what_the_kernel_says)
{
    using kel::platform::link_kind;
    struct kind_case {
        const char* kernel_kind;
        bool wireless;
        unsigned short type;
        bool physical;
        link_kind kind;
        const char* text;
    };
    const kind_case cases[] = {
        {"", false, ARPHRD_ETHER, true, link_kind::ethernet, "ethernet"},
        {"", true, ARPHRD_ETHER, true, link_kind::wifi, "wifi"},
        {"bridge", false, ARPHRD_ETHER, false, link_kind::bridge, "bridge"},
        {"bond", false, ARPHRD_ETHER, false, link_kind::bond, "bond"},
        {"vlan", false, ARPHRD_ETHER, false, link_kind::vlan, "vlan"},
        {"veth", false, ARPHRD_ETHER, false, link_kind::veth, "veth"},
        {"tun", false, ARPHRD_NONE, false, link_kind::tun, "tun"},
        {"tun", false, ARPHRD_ETHER, false, link_kind::tap, "tap"},
        {"macvlan", false, ARPHRD_ETHER, false, link_kind::other, "macvlan"},
        {"", false, ARPHRD_ETHER, false, link_kind::other, "virtual"},
        {"", false, ARPHRD_INFINIBAND, true, link_kind::other, "device"},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(std::string(c.kernel_kind) + " " + std::to_string(c.type));
        const link_kind kind = kel::platform::classify_link(c.kernel_kind, c.wireless, c.type, c.physical);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(kel::platform::link_kind_text(kind, c.kernel_kind, c.physical), c.text);
    }
    // The true cases have the 0x02 bit of the first octet set (0x02, 0x52) and the false ones have
    // it clear (0x00, 0x44), whatever the other octets hold.
    EXPECT_TRUE(kel::platform::locally_administered(kel_mac_address(0x02, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(kel::platform::locally_administered(kel_mac_address(0x52, 0x54, 0, 0, 0, 1)));
    EXPECT_FALSE(kel::platform::locally_administered(kel_mac_address(0x00, 0x1a, 0x2b, 0, 0, 1)));
    EXPECT_FALSE(kel::platform::locally_administered(kel_mac_address(0x44, 0x45, 0x53, 0x54, 0, 0)));
}

// The expected names are derived here from gethostname independently of the layer, so the test
// holds on any machine it runs on.
TEST(system_names, netbios_is_the_upper_case_first_label_of_the_host_name)
{
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed buffer keeps a NUL at the end even if the name is
    // truncated.
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    std::string label(buffer);
    label = label.substr(0, label.find('.'));
    std::string upper = label;
    // Only ASCII a to z are raised; any other byte passes through unchanged.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const kel::platform::host_names names = kel::platform::system_netinfo()->names();
    EXPECT_EQ(names.netbios, upper);
    EXPECT_EQ(names.dns_host, label);
    // dns_full is only required to start with the short label; dns_domain must be whatever follows
    // its first dot, or empty when there is none.
    EXPECT_EQ(names.dns_full.substr(0, label.size()), label);
    const std::size_t dot = names.dns_full.find('.');
    EXPECT_EQ(names.dns_domain, dot == std::string::npos ? std::string() : names.dns_full.substr(dot + 1));
}

} // namespace
