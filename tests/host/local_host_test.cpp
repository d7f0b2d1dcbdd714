// The local host over fixed network answers: names, the primary MAC choice
// and the MAC list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_test_support.h"

namespace {

using host_test::mac;
using strings = std::vector<std::string>;

struct mac_case {
    const char* what;
    strings primary;
    strings adapters;
    const char* chosen;
    kel_lic_mac_type type;
    strings list;
};

std::vector<kel_mac_address> macs(const strings& texts)
{
    std::vector<kel_mac_address> out;
    for (const auto& t : texts)
        out.push_back(mac(t.c_str()));
    return out;
}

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
        kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
        kel_mac_address address(9, 9, 9, 9, 9, 9);
        kel_lic_mac_type type = KEL_LIC_MAC_ADAPTER_LIST;
        EXPECT_EQ(host.get_mac_address(address, type), c.type != KEL_LIC_MAC_NONE ? 1 : 0);
        std::string text;
        address.to_string(text);
        EXPECT_EQ(text, c.chosen);
        EXPECT_EQ(type, c.type);

        lic_info_array list;
        list.add_string("stale");
        EXPECT_EQ(host.get_mac_addresses(list), c.list.empty() ? 0 : 1);
        strings got;
        for (int i = 0; i < list.get_count(); ++i)
            got.emplace_back(list.get_string(i));
        EXPECT_EQ(got, c.list);
    }
}

TEST(local_host, choice_is_fixed_at_construction_and_list_read_afresh)
{
    auto net = host_test::one_adapter("02:00:00:00:00:01");
    kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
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

TEST(local_host, names_address_and_validity)
{
    auto net = host_test::one_adapter();
    kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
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

    net->host_names = {"PC1", "pc1", "pc1", ""}; // not in a domain
    kel_lic_local_host_mgr standalone(net, "/nonexistent/store.db");
    name = KELUString("old");
    EXPECT_EQ(standalone.get_dns_domain(name), 0);
    EXPECT_EQ(name.length(), 0);
}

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
