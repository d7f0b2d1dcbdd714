// The host facade: which implementation each constructor picks, the local
// name rules, forwarding, the null implementation and shared copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "host/host_test_support.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "support/process.h"

namespace {

// Passes each char as unsigned char, so bytes above 127 never reach toupper or tolower as negative
// values.
std::string ascii_case(std::string text, bool upper)
{
    for (char& c : text)
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The facade's implementation is local when it can write this process's
// store (a remote host has no store yet).
class facade : public ::testing::Test {
protected:
    // Points the store at a fresh file in the temp directory, so is_local writes there. setenv
    // overwrites any existing value.
    void SetUp() override
    {
        ::setenv("KEL_LIC_STORE", (dir / "store.db").c_str(), 1);
        // The buffer is zero-filled and gethostname gets one byte less, so the name stays
        // terminated even if truncated.
        char buffer[HOST_NAME_MAX + 1] = {};
        ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
        host_name = buffer;
        // The label is the text before the first dot, or the whole name when there is no dot.
        label = host_name.substr(0, host_name.find('.'));
    }
    void TearDown() override { ::unsetenv("KEL_LIC_STORE"); }

    // A successful write to application 1 marks a local implementation; the non-local ones return
    // something else.
    static bool is_local(kel_lic_host_mgr& host)
    {
        lic_info_coll record;
        record.add_integer("ALKI", 1);
        return host.set_application_lic_info(1, record) == 1;
    }

    kel::test::temp_dir dir;
    std::string host_name;
    std::string label;
};

TEST_F(facade, local_name_rules)
{
    ASSERT_FALSE(label.empty());
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString("localhost")), 1);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString("127.0.0.1")), 1);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString(ascii_case(label, true).c_str())), 1);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString(ascii_case(label, false).c_str())), 1);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString((label + ".any.domain").c_str())), 1);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString((label + "x").c_str())), 0);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString("127.0.0.2")), 0);
    EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString("")), 0);
    // Only the label match ignores case, so LOCALHOST counts as local only on a machine whose
    // label is localhost.
    if (ascii_case(label, false) != "localhost") {
        EXPECT_EQ(kel_lic_host_mgr::is_local_host_name(KELUString("LOCALHOST")), 0);
    }
}

TEST_F(facade, constructors_pick_the_implementation)
{
    kel_lic_host_mgr plain;
    EXPECT_TRUE(is_local(plain));
    kel_lic_host_mgr by_name(KELUString("localhost"));
    EXPECT_TRUE(is_local(by_name));
    kel_lic_host_mgr by_label(KELUString((ascii_case(label, true) + ".corp.example").c_str()));
    EXPECT_TRUE(is_local(by_label));
    // The flag 1 gives a local, valid implementation even for an unresolvable name, and it reports
    // the loopback address.
    kel_lic_host_mgr flagged(KELUString("unreachable.invalid"), 1);
    EXPECT_TRUE(is_local(flagged));
    EXPECT_EQ(flagged.is_valid(), 1);
    kel_ip_address ip;
    ASSERT_EQ(flagged.get_ip_address(ip), 1);
    EXPECT_EQ(ip, kel_ip_address(127, 0, 0, 1));
    kel_lic_host_mgr loopback(kel_ip_address(127, 0, 0, 1));
    EXPECT_TRUE(is_local(loopback));

    // With the flag 0, even "localhost" gives a non-local implementation.
    kel_lic_host_mgr not_flagged(KELUString("localhost"), 0);
    EXPECT_FALSE(is_local(not_flagged));
    // A default-constructed address gives a host that is neither local nor valid.
    kel_lic_host_mgr zero(kel_ip_address{});
    EXPECT_FALSE(is_local(zero));
    EXPECT_EQ(zero.is_valid(), 0);
    // An unresolvable name without the flag is neither local nor valid.
    kel_lic_host_mgr other(KELUString("no-such-host.invalid"));
    EXPECT_FALSE(is_local(other));
    EXPECT_EQ(other.is_valid(), 0);
}

// Counts calls; answers 1 to everything.
class counting_host final : public kel_lic_abstract_host_mgr {
public:
    // Each of the fourteen overrides adds one to calls and returns 1, so call_all sums to 14 per
    // pass.
    int calls = 0;
    int get_company_name(KELUString&) override { return ++calls, 1; }
    int get_netbios_hostname(KELUString&) override { return ++calls, 1; }
    int get_dns_hostname(KELUString&) override { return ++calls, 1; }
    int get_dns_full_hostname(KELUString&) override { return ++calls, 1; }
    int get_dns_domain(KELUString&) override { return ++calls, 1; }
    int get_ip_address(kel_ip_address&) override { return ++calls, 1; }
    int get_mac_address(kel_mac_address&, kel_lic_mac_type&) override { return ++calls, 1; }
    int get_mac_addresses(lic_info_array&) override { return ++calls, 1; }
    int get_application_lic_info(int, lic_info_array&) override { return ++calls, 1; }
    int get_applications_lic_info(lic_info_array&) override { return ++calls, 1; }
    int set_application_lic_info(int, const lic_info_coll&) override { return ++calls, 1; }
    int add_application_lic_info(int, const lic_info_coll&) override { return ++calls, 1; }
    int erase_application_lic_info(int) override { return ++calls, 1; }
    int is_valid() override { return ++calls, 1; }
};

// Calls all fourteen operations; returns the sum of their results.
int call_all(kel_lic_host_mgr& host, KELUString& name, kel_ip_address& ip, kel_mac_address& mac, kel_lic_mac_type& type,
             lic_info_array& array)
{
    const lic_info_coll record;
    return host.get_company_name(name) + host.get_netbios_hostname(name) + host.get_dns_hostname(name) +
           host.get_dns_full_hostname(name) + host.get_dns_domain(name) + host.get_ip_address(ip) +
           host.get_mac_address(mac, type) + host.get_mac_addresses(array) + host.get_application_lic_info(1, array) +
           host.get_applications_lic_info(array) + host.set_application_lic_info(1, record) +
           host.add_application_lic_info(1, record) + host.erase_application_lic_info(1) + host.is_valid();
}

TEST_F(facade, forwards_everything_and_copies_share_one_implementation)
{
    auto impl = std::make_shared<counting_host>();
    std::weak_ptr<counting_host> watch = impl;
    KELUString name;
    kel_ip_address ip;
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    lic_info_array array;
    {
        // impl is reset at once, so the host objects hold the only references from here on. watch
        // tells when the last one goes.
        kel_lic_host_mgr first = kel_lic_host_mgr(impl);
        impl.reset();
        EXPECT_EQ(call_all(first, name, ip, mac, type, array), 14);
        kel_lic_host_mgr copy(first);
        kel_lic_host_mgr assigned;
        assigned = copy;
        EXPECT_EQ(call_all(copy, name, ip, mac, type, array), 14);
        EXPECT_EQ(call_all(assigned, name, ip, mac, type, array), 14);
        // Three passes of 14 calls, through first, copy and assigned, all land on one object, so
        // copies share it rather than clone it.
        EXPECT_EQ(watch.lock()->calls, 42);
    }
    EXPECT_TRUE(watch.expired()); // released once, with the last copy
}

TEST_F(facade, null_implementation_answers_zero_and_touches_nothing)
{
    kel_lic_host_mgr host = kel_lic_host_mgr(std::shared_ptr<kel_lic_abstract_host_mgr>());
    KELUString name("kept");
    kel_ip_address ip(1, 2, 3, 4);
    kel_mac_address mac(1, 2, 3, 4, 5, 6);
    kel_lic_mac_type type = KEL_LIC_MAC_ADAPTER_LIST;
    lic_info_array array;
    array.add_string("kept");
    // Every call returns 0, and each output keeps its preset value, so nothing is written through
    // them.
    EXPECT_EQ(call_all(host, name, ip, mac, type, array), 0);
    EXPECT_STREQ(name.narrow(), "kept");
    EXPECT_EQ(ip, kel_ip_address(1, 2, 3, 4));
    EXPECT_EQ(mac, kel_mac_address(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(type, KEL_LIC_MAC_ADAPTER_LIST);
    EXPECT_EQ(array.get_count(), 1);
}

} // namespace
