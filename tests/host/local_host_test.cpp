// The local host over fixed network answers: names, the primary MAC choice
// (with the permanent address of a locally administered interface), the
// warnings about it, and the MAC list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_test_support.h"

namespace {

using host_test::mac;
using strings = std::vector<std::string>;

// `primary` and `adapters` are what the fixture returns from `primary_macs` and `adapter_macs`, in
// order. `chosen`, `type` and `list` are the answers the manager should give.
struct mac_case {
    const char* what;
    strings primary;
    strings adapters;
    const char* chosen;
    kel_lic_mac_type type;
    strings list;
};

// Each text is parsed through `host_test::mac`, which records a test failure for text it cannot
// parse.
std::vector<kel_mac_address> macs(const strings& texts)
{
    std::vector<kel_mac_address> out;
    for (const auto& t : texts)
        out.push_back(mac(t.c_str()));
    return out;
}

// The cases pin down the choice order. The first primary MAC without the skipped prefix gives
// `PRIMARY`. Failing that, the first adapter without the prefix gives `ADAPTER_LIST`. When every
// MAC has the prefix, the first primary wins, and then the first adapter. The zero address is not
// skipped. The list is the primary MACs in order, followed by any adapters not already in it, so a
// repeated primary stays repeated.
TEST(local_host, primary_mac_choice_and_list)
{
    const char* ras = "44:45:53:54:00:00";
    const char* ras2 = "44:45:53:54:00:01";
    const char* eth = "00:1A:2B:3C:4D:5E";
    const char* wifi = "00:1A:2B:3C:4D:5F";
    const mac_case cases[] = {
        {"routed adapter", {eth}, {wifi, eth}, eth, KEL_LIC_MAC_PRIMARY, {eth, wifi}},
        {"no default route", {}, {wifi, eth}, wifi, KEL_LIC_MAC_ADAPTER_LIST, {wifi, eth}},
        {"skipped prefix first", {ras, eth}, {eth}, eth, KEL_LIC_MAC_PRIMARY, {ras, eth}},
        {"only skipped routes", {ras}, {ras, wifi}, wifi, KEL_LIC_MAC_ADAPTER_LIST, {ras, wifi}},
        {"all skipped", {ras2, ras}, {ras}, ras2, KEL_LIC_MAC_PRIMARY, {ras2, ras}},
        {"all skipped, no routes", {}, {ras, ras2}, ras, KEL_LIC_MAC_ADAPTER_LIST, {ras, ras2}},
        {"zero address counts",
         {"00:00:00:00:00:00"},
         {eth},
         "00:00:00:00:00:00",
         KEL_LIC_MAC_PRIMARY,
         {"00:00:00:00:00:00", eth}},
        {"route twice stays twice", {eth, eth}, {eth, eth}, eth, KEL_LIC_MAC_PRIMARY, {eth, eth}},
        {"no adapters", {}, {}, "00:00:00:00:00:00", KEL_LIC_MAC_NONE, {}},
    };
    for (const mac_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = std::make_shared<host_test::fixture_netinfo>();
        net->primary = macs(c.primary);
        net->adapters = macs(c.adapters);
        kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
        // The address and type start with values no case expects, so each check proves the manager
        // overwrote them. With no adapters, the result is 0, the address all zeros and the type
        // `KEL_LIC_MAC_NONE`.
        kel_mac_address address(9, 9, 9, 9, 9, 9);
        kel_lic_mac_type type = KEL_LIC_MAC_ADAPTER_LIST;
        EXPECT_EQ(host.get_mac_address(address, type), c.type != KEL_LIC_MAC_NONE ? 1 : 0);
        std::string text;
        address.to_string(text);
        EXPECT_EQ(text, c.chosen);
        EXPECT_EQ(type, c.type);

        lic_info_array list;
        // "stale" appears in no expected list, so `get_mac_addresses` must clear the list before
        // filling it. It returns 0 when the list ends up empty.
        list.add_string("stale");
        EXPECT_EQ(host.get_mac_addresses(list), c.list.empty() ? 0 : 1);
        strings got;
        for (int i = 0; i < list.get_count(); ++i)
            got.emplace_back(list.get_string(i));
        EXPECT_EQ(got, c.list);
    }
}

// An interface as netinfo reports it; "" for no address, rank -1 for no
// default route.
kel::platform::interface_info link(const char* name, const char* current, const char* permanent = "", int rank = -1)
{
    kel::platform::interface_info i;
    i.name = name;
    if (*current != '\0')
        i.mac = mac(current);
    if (*permanent != '\0')
        i.permanent_mac = mac(permanent);
    // A rank of 0 or more sets both the route rank and a metric of 100 plus the rank, so rank 1
    // gives metric 101. A negative rank leaves both unset.
    if (rank >= 0) {
        i.route_rank = rank;
        i.route_metric = 100 + rank;
    }
    // Every link made here carries an IPv4 address, so "no_ipv4" appears only where a case clears
    // it.
    i.ipv4 = {"10.0.0.2/24"};
    return i;
}

// `permanent` says whether the permanent address took the place of the current one.
// `chosen_interface` is the name behind `mac_choice().chosen`.
struct mend_case {
    const char* what;
    strings primary;
    strings adapters;
    std::vector<kel::platform::interface_info> links;
    const char* chosen;
    kel_lic_mac_type type;
    const char* chosen_interface; // "" when none is known
    bool permanent;
};

// `random` and `vm` have the locally administered bit set, while `burned` and `other` do not. The
// cases show that the permanent address replaces the current one only when the current one is
// locally administered and the permanent one is a maker's unicast address without the skipped
// prefix. The type stays whatever the choice rule gave. The entry is tied to an interface by its
// current address, so a link whose address differs from the lists leaves no chosen interface.
TEST(local_host, permanent_address_replaces_only_a_locally_administered_current_one)
{
    const char* random = "06:5A:11:22:33:44"; // randomised Wi-Fi
    const char* burned = "00:1A:2B:3C:4D:5E";
    const char* other = "00:1A:2B:3C:4D:60";
    const char* vm = "52:54:00:12:34:56"; // a hypervisor's locally administered address
    const mend_case cases[] = {
        {"random routed Wi-Fi",
         {random},
         {random},
         {link("wlan0", random, burned, 0)},
         burned,
         KEL_LIC_MAC_PRIMARY,
         "wlan0",
         true},
        {"random Wi-Fi, no route",
         {},
         {random, other},
         {link("wlan0", random, burned), link("eth0", other, other)},
         burned,
         KEL_LIC_MAC_ADAPTER_LIST,
         "wlan0",
         true},
        {"no permanent address",
         {random},
         {random},
         {link("v0", random, "", 0)},
         random,
         KEL_LIC_MAC_PRIMARY,
         "v0",
         false},
        {"permanent one locally administered too",
         {vm},
         {vm},
         {link("ens3", vm, vm, 0)},
         vm,
         KEL_LIC_MAC_PRIMARY,
         "ens3",
         false},
        {"maker's address changed to another maker's",
         {other},
         {other},
         {link("eth0", other, burned, 0)},
         other,
         KEL_LIC_MAC_PRIMARY,
         "eth0",
         false},
        {"permanent address with the skipped prefix",
         {random},
         {random},
         {link("eth0", random, "44:45:53:54:00:01", 0)},
         random,
         KEL_LIC_MAC_PRIMARY,
         "eth0",
         false},
        {"permanent multicast address",
         {random},
         {random},
         {link("eth0", random, "01:00:5E:00:00:01", 0)},
         random,
         KEL_LIC_MAC_PRIMARY,
         "eth0",
         false},
        // The second routed interface (by route rank, not list position) is
        // the one behind the chosen entry.
        {"skipped route first",
         {"44:45:53:54:00:00", random},
         {random, "44:45:53:54:00:00"},
         {link("wlan0", random, burned, 1), link("ppp0", "44:45:53:54:00:00", "", 0)},
         burned,
         KEL_LIC_MAC_PRIMARY,
         "wlan0",
         true},
        // A bridge that took its port's address: the routed bridge is the
        // chosen interface, and it has no permanent address.
        {"bridge over a random port",
         {random},
         {random, random},
         {link("wlan0", random, burned), link("br0", random, "", 0)},
         random,
         KEL_LIC_MAC_PRIMARY,
         "br0",
         false},
        // Interfaces read at another moment than the lists: nothing is
        // guessed, the entry stands.
        {"interfaces changed between readings",
         {random},
         {random},
         {link("wlan0", other, burned, 0)},
         random,
         KEL_LIC_MAC_PRIMARY,
         "",
         false},
        {"interfaces unknown", {random}, {random}, {}, random, KEL_LIC_MAC_PRIMARY, "", false},
        {"only skipped entries",
         {"44:45:53:54:00:00"},
         {},
         {link("ppp0", "44:45:53:54:00:00", burned, 0)},
         "44:45:53:54:00:00",
         KEL_LIC_MAC_PRIMARY,
         "ppp0",
         false},
        {"no adapters", {}, {}, {}, "00:00:00:00:00:00", KEL_LIC_MAC_NONE, "", false},
    };
    // Each case builds a new manager, since the choice is made when it is constructed.
    for (const mend_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = std::make_shared<host_test::fixture_netinfo>();
        net->primary = macs(c.primary);
        net->adapters = macs(c.adapters);
        net->links = c.links;
        kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
        kel_mac_address address;
        kel_lic_mac_type type = KEL_LIC_MAC_NONE;
        host.get_mac_address(address, type);
        std::string text;
        address.to_string(text);
        EXPECT_EQ(text, c.chosen);
        EXPECT_EQ(type, c.type);
        const auto& choice = host.mac_choice();
        EXPECT_EQ(choice.permanent, c.permanent);
        // `choice.chosen` is an index into `interfaces()`. It is empty when no interface matched
        // the chosen entry.
        EXPECT_EQ(choice.chosen ? host.interfaces()[*choice.chosen].name : std::string(), c.chosen_interface);
        const std::string rule = kel::host::rule_text(choice, host.interfaces());
        // The rule text must mention "permanent address" exactly when the permanent address was
        // used.
        EXPECT_EQ(rule.find("permanent address") != std::string::npos, c.permanent) << rule;

        // The MAC list stays the interfaces' current addresses.
        lic_info_array list;
        host.get_mac_addresses(list);
        strings got;
        for (int i = 0; i < list.get_count(); ++i)
            got.emplace_back(list.get_string(i));
        // The expected list is built from current addresses only: the primary MACs, then adapters
        // not already present. A permanent address never appears in it.
        strings expected = c.primary;
        for (const std::string& a : c.adapters)
            if (std::find(expected.begin(), expected.end(), a) == expected.end())
                expected.push_back(a);
        EXPECT_EQ(got, expected);
    }
}

TEST(local_host, identity_warnings)
{
    using kel::platform::link_kind;
    // Makes a link of kind veth with no permanent address, routed when `rank` is 0 or more.
    auto veth = [](const char* name, const char* current, int rank) {
        auto i = link(name, current, "", rank);
        i.kind = link_kind::veth;
        return i;
    };
    struct warning_case {
        const char* what;
        std::vector<kel::platform::interface_info> links;
        std::string full_name;
        strings codes;
    };
    // `bare` is a routed eth0 whose IPv4 list is emptied, so it yields "no_ipv4" whether or not
    // another link has an address.
    auto bare = link("eth0", "00:1A:2B:3C:4D:5E", "", 0);
    bare.ipv4.clear();
    const warning_case cases[] = {
        {"a maker's routed address", {link("eth0", "00:1A:2B:3C:4D:5E", "", 0)}, "pc1.corp.example", {}},
        {"locally administered, short name",
         {link("eth0", "02:1A:2B:3C:4D:5E", "", 0)},
         "pc1",
         {"locally_administered", "not_fully_qualified"}},
        {"veth alone", {veth("eth0", "00:16:3E:00:00:01", 0)}, "pc1.corp.example", {"container"}},
        {"veth beside a device",
         {veth("eth0", "00:16:3E:00:00:01", 0), link("eth1", "00:1A:2B:3C:4D:5E")},
         "pc1.corp.example",
         {}},
        {"no IPv4 anywhere", {bare}, "pc1.corp.example", {"no_ipv4"}},
        {"chosen interface without IPv4", {bare, link("eth1", "00:1A:2B:3C:4D:60")}, "pc1.corp.example", {"no_ipv4"}},
        {"no name", {link("eth0", "00:1A:2B:3C:4D:5E", "", 0)}, "", {"not_fully_qualified"}},
        {"no adapters", {}, "pc1.corp.example", {"no_mac", "no_ipv4"}},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto net = std::make_shared<host_test::fixture_netinfo>();
        net->links = c.links;
        // Only links with a route rank feed the primary list, in case order rather than rank
        // order. Every link feeds the adapter list. Each link here has a MAC, so the dereference
        // is always valid.
        for (const auto& i : c.links) {
            if (i.route_rank)
                net->primary.push_back(*i.mac);
            net->adapters.push_back(*i.mac);
        }
        // Only the fully qualified name changes per case. An empty name gives
        // "not_fully_qualified", and the other names keep the fixture's values.
        net->host_names.dns_full = c.full_name;
        kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
        strings codes;
        for (const auto& w : kel::host::identity_warnings(host.mac_choice(), host.interfaces(), host.names()))
            codes.push_back(w.code);
        EXPECT_EQ(codes, c.codes);
    }
}

// The fixture is changed after construction. The chosen MAC stays the first one, while the list is
// read again and shows both addresses.
TEST(local_host, choice_is_fixed_at_construction_and_list_read_afresh)
{
    auto net = host_test::one_adapter("02:00:00:00:00:01");
    kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
    net->primary = {mac("02:00:00:00:00:02")}; // a VPN or container runtime starts
    net->adapters.push_back(mac("02:00:00:00:00:02"));
    kel_mac_address address;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    ASSERT_EQ(host.get_mac_address(address, type), 1);
    EXPECT_EQ(address, mac("02:00:00:00:00:01"));
    lic_info_array list;
    ASSERT_EQ(host.get_mac_addresses(list), 1);
    EXPECT_EQ(list.get_count(), 2);
}

// Every name comes from the fixture's `host_names`. The address expected from `get_ip_address` is
// 127.0.0.1.
TEST(local_host, names_address_and_validity)
{
    auto net = host_test::one_adapter();
    kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
    KELUString name;
    ASSERT_EQ(host.get_netbios_hostname(name), 1);
    EXPECT_STREQ(name.narrow(), "PC1");
    ASSERT_EQ(host.get_dns_hostname(name), 1);
    EXPECT_STREQ(name.narrow(), "pc1");
    ASSERT_EQ(host.get_dns_full_hostname(name), 1);
    EXPECT_STREQ(name.narrow(), "pc1.corp.example");
    ASSERT_EQ(host.get_dns_domain(name), 1);
    EXPECT_STREQ(name.narrow(), "corp.example");
    kel_ip_address ip;
    ASSERT_EQ(host.get_ip_address(ip), 1);
    EXPECT_EQ(ip, kel_ip_address(127, 0, 0, 1));
    EXPECT_EQ(host.is_valid(), 1);

    // With an empty domain, `get_dns_domain` returns 0 and also empties the string, which started
    // as "old".
    net->host_names = {"PC1", "pc1", "pc1", ""}; // not in a domain
    kel::host::kel_lic_local_host_mgr standalone(net, "/nonexistent/store.db");
    name = KELUString("old");
    EXPECT_EQ(standalone.get_dns_domain(name), 0);
    EXPECT_EQ(name.length(), 0);
}

// `to_string` writes each byte as two upper-case hex digits separated by colons. The cases show
// that `from_string` accepts one-digit groups, spaces before a group and trailing text. It rejects
// dashes, five groups, empty text and a three-digit group. Every rejection leaves the address all
// zero rather than keeping 01:02:03:04:05:06.
TEST(address_types, text_forms)
{
    KELUString text;
    kel_ip_address().to_string(text);
    EXPECT_STREQ(text.narrow(), "0.0.0.0");
    kel_ip_address(10, 0, 0, 1).to_string(text);
    EXPECT_STREQ(text.narrow(), "10.0.0.1");
    kel_ip_address(255, 255, 255, 255).to_string(text);
    EXPECT_STREQ(text.narrow(), "255.255.255.255");
    kel_mac_address(0, 1, 2, 10, 11, 255).to_string(text);
    EXPECT_STREQ(text.narrow(), "00:01:02:0A:0B:FF");

    struct scan {
        const char* text;
        int result;
        const char* formatted;
    };
    for (const scan& s :
         {scan{"00:00:00:00:00:00", 1, "00:00:00:00:00:00"}, scan{"0a:1b:2c:3d:4e:5f", 1, "0A:1B:2C:3D:4E:5F"},
          scan{" a: b:c:d:e:f trailing", 1, "0A:0B:0C:0D:0E:0F"}, scan{"0a-1b-2c-3d-4e-5f", 0, "00:00:00:00:00:00"},
          scan{"01:02:03:04:05", 0, "00:00:00:00:00:00"}, scan{"", 0, "00:00:00:00:00:00"},
          scan{"123:00:00:00:00:00", 0, "00:00:00:00:00:00"}}) {
        kel_mac_address m(1, 2, 3, 4, 5, 6);
        EXPECT_EQ(m.from_string(s.text), s.result) << s.text;
        std::string out;
        m.to_string(out);
        EXPECT_EQ(out, s.formatted) << s.text;
    }
}

} // namespace
