// `kel-lic host --explain --json` inside network, mount and host-name
// namespaces the test makes, one made-up interface layout per case: the
// interfaces as read from rtnetlink and sysfs, the chosen MAC with its rule,
// and the warnings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using strings = std::vector<std::string>;

// Describes one namespace layout together with the report fields it should produce. `type` is the
// number the JSON gives as "mac_type". `kinds` is compared with the whole interface list, so a
// missing or extra interface fails the case.
struct layout_case {
    const char* what;
    const char* host_name; // set in the namespace; resolved through the test's hosts file
    const char* commands;  // shell lines making the interfaces
    const char* chosen_interface;
    const char* mac;
    int type;
    const char* rule;
    strings warnings;
    std::map<std::string, std::string> kinds; // every interface listed, with its kind
    strings mac_list;                         // the MAC list; empty to leave unchecked
};

// A bridge made first (lowest index), then a veth pair whose peer is made
// before its first end: the layout of the older namespace tests.
constexpr const char* bridge_and_veth = "ip link add br0 address 02:bb:00:00:00:01 type bridge\n"
                                        "ip link add v0 address 02:11:22:33:44:55 type veth peer name v1 address "
                                        "02:11:22:33:44:66\n"
                                        "for l in br0 v0 v1; do ip link set $l up; done\n";

TEST(identity_namespace, explain_reads_each_layout)
{
    // Builds on the bridge-and-veth layout by giving v0 an address and an IPv4 default route.
    const std::string routed_v0 = std::string(bridge_and_veth) + "ip addr add 10.9.0.2/24 dev v0\n"
                                                                 "ip route add default via 10.9.0.1 dev v0\n";
    // The same shape as `routed_v0`, except that v0's address begins with the skipped prefix. The
    // routed entry is passed over, and the first adapter, br0, is expected instead.
    const std::string skipped_route = "ip link add br0 address 02:bb:00:00:00:01 type bridge\n"
                                      "ip link add v0 address 44:45:53:54:00:01 type veth peer name v1 address "
                                      "02:11:22:33:44:66\n"
                                      "for l in br0 v0 v1; do ip link set $l up; done\n"
                                      "ip addr add 10.9.0.2/24 dev v0\n"
                                      "ip route add default via 10.9.0.1 dev v0\n";
    // Expected MACs are written in upper case, as the report prints them, even though the commands
    // use lower case. The last case uses the short name "plain", which the hosts file maps without
    // a domain.
    const layout_case cases[] = {
        {"routed veth beside a bridge",
         "pc1",
         routed_v0.c_str(),
         "v0",
         "02:11:22:33:44:55",
         1,
         "default_route",
         {"locally_administered"},
         {{"br0", "bridge"}, {"v0", "veth"}, {"v1", "veth"}},
         {"02:11:22:33:44:55", "02:BB:00:00:00:01", "02:11:22:33:44:66"}},
        {"no default route: the bridge by interface index",
         "pc1",
         bridge_and_veth,
         "br0",
         "02:BB:00:00:00:01",
         2,
         "adapter_list",
         {"locally_administered", "no_ipv4"},
         {{"br0", "bridge"}, {"v0", "veth"}, {"v1", "veth"}},
         {"02:BB:00:00:00:01", "02:11:22:33:44:66", "02:11:22:33:44:55"}},
        {"routed entry with the skipped prefix: the first adapter",
         "pc1",
         skipped_route.c_str(),
         "br0",
         "02:BB:00:00:00:01",
         2,
         "adapter_list",
         {"locally_administered", "no_ipv4"},
         {{"br0", "bridge"}, {"v0", "veth"}, {"v1", "veth"}},
         {}},
        {"a veth pair alone with a maker's address",
         "pc1",
         "ip link add v0 address 00:16:3e:00:00:01 type veth peer name v1 address 00:16:3e:00:00:02\n"
         "ip link set v0 up; ip link set v1 up\n"
         "ip addr add 10.9.0.2/24 dev v0\n"
         "ip route add default via 10.9.0.1 dev v0 metric 100\n",
         "v0",
         "00:16:3E:00:00:01",
         1,
         "default_route",
         {"container"},
         {{"v0", "veth"}, {"v1", "veth"}},
         {}},
        {"lowest metric wins: a macvlan with a maker's address",
         "pc1",
         "ip link add v0 address 02:11:22:33:44:55 type veth peer name v1\n"
         "ip link add m0 link v0 address 00:16:3e:00:00:05 type macvlan\n"
         "for l in v0 v1 m0; do ip link set $l up; done\n"
         "ip addr add 10.9.0.2/24 dev v0; ip addr add 10.8.0.2/24 dev m0\n"
         "ip route add default via 10.9.0.1 dev v0 metric 100\n"
         "ip route append default via 10.8.0.1 dev m0 metric 50\n",
         "m0",
         "00:16:3E:00:00:05",
         1,
         "default_route",
         {},
         {{"v0", "veth"}, {"v1", "veth"}, {"m0", "macvlan"}},
         {}},
        {"routed tun without an address, a tap, a short name",
         "plain",
         "ip tuntap add t0 mode tap; ip link set t0 address 00:16:3e:00:00:07\n"
         "ip tuntap add t1 mode tun\n"
         "ip link set t0 up; ip link set t1 up\n"
         "ip addr add 10.9.0.2/24 dev t1\n"
         "ip route add default dev t1\n",
         "t0",
         "00:16:3E:00:00:07",
         2,
         "adapter_list",
         {"no_ipv4", "not_fully_qualified"},
         {{"t0", "tap"}, {"t1", "tun"}},
         {"00:16:3E:00:00:07"}},
    };

    kel::test::temp_dir dir;
    kel::test::write_file(dir / "hosts", "127.0.0.1 localhost\n127.0.1.1 pc1.corp.example pc1\n127.0.1.2 plain\n");
    kel::test::write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        // With `set -e`, any failed setup line ends the shell with a nonzero status, which the
        // ASSERT below reports. `exec` replaces the shell with the tool, so the tool's exit status
        // and output are what `run_command` returns. `KEL_LIC_TOOL` is joined to the literals
        // around it at compile time.
        const std::string script = std::string("set -e\n"
                                               "mount -t sysfs none /sys\n"
                                               "mount -t tmpfs tmpfs /run\n"
                                               "mount --bind '") +
                                   (dir / "hosts").string() + "' /etc/hosts\nmount --bind '" +
                                   (dir / "resolv.conf").string() + "' /etc/resolv.conf\nhostname " + c.host_name +
                                   "\nip link set lo up\n" + c.commands +
                                   "exec '" KEL_LIC_TOOL "' host --explain --json\n";
        // Each case gets new network, mount and host-name namespaces. Private propagation keeps
        // the mounts from reaching the outer mount namespace. Each run is limited to 30 seconds.
        const auto result =
            kel::test::run_command({"unshare", "-n", "-m", "-u", "--propagation", "private", "sh", "-c", script}, {},
                                   std::chrono::seconds(30));
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // `parse` throws when the output is not JSON, and that throw fails the test.
        const auto report = nlohmann::json::parse(result.out);
        EXPECT_EQ(report["mac_address"], c.mac);
        EXPECT_EQ(report["mac_type"], c.type);
        EXPECT_EQ(report["choice"]["interface"], c.chosen_interface);
        EXPECT_EQ(report["choice"]["rule"], c.rule);
        EXPECT_EQ(report["choice"]["permanent_mac_used"], false);
        strings warnings;
        // Warning codes are compared in report order, not as a set.
        for (const auto& w : report["warnings"])
            warnings.push_back(w["code"]);
        EXPECT_EQ(warnings, c.warnings) << result.out;
        std::map<std::string, std::string> kinds;
        // Exactly one interface must be marked chosen, and its name and MAC must match the
        // top-level choice.
        int chosen = 0;
        for (const auto& i : report["interfaces"]) {
            kinds[i["name"]] = i["kind"];
            // None of these virtual links was made with a permanent address.
            EXPECT_TRUE(i["permanent_mac"].is_null()) << i.dump();
            if (i["chosen"] == true) {
                ++chosen;
                EXPECT_EQ(i["name"], c.chosen_interface);
                EXPECT_EQ(i["mac"], c.mac);
            }
        }
        EXPECT_EQ(kinds, c.kinds) << result.out;
        EXPECT_EQ(chosen, 1);
        // An empty `mac_list` leaves the report's list unchecked.
        if (!c.mac_list.empty()) {
            EXPECT_EQ(report["mac_addresses"].get<strings>(), c.mac_list);
        }
    }
}

// Checks the text form for the unrouted bridge-and-veth layout, with no host-name namespace and no
// bound files. The test looks for the sentence explaining the choice, the "> br0" marker, the "*"
// after the chosen MAC, and the locally administered warning.
TEST(identity_namespace, explain_text_names_the_rule_and_the_warnings)
{
    const std::string script = std::string("set -e\nmount -t sysfs none /sys\nip link set lo up\n") + bridge_and_veth +
                               "exec '" KEL_LIC_TOOL "' host --explain\n";
    const auto result = kel::test::run_command({"unshare", "-n", "-m", "--propagation", "private", "sh", "-c", script},
                                               {}, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(
        result.out.find(
            "Chosen: no interface with an IPv4 default route has a usable hardware address, so the first adapter: br0"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("> br0"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("02:BB:00:00:00:01*"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Warnings:"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("locally administered"), std::string::npos) << result.out;
}

} // namespace
