// The real network and name layers inside namespaces the test makes: a
// network namespace with links of known addresses for the local host, and a
// private mount namespace with its own hosts file for the remote host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.h"

namespace {

// The helper's report line that starts with `prefix`.
std::string line_of(const std::string& out, const std::string& prefix)
{
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "(no line " + prefix + ")";
}

// The report section after `title`.
std::string section(const std::string& out, const std::string& title)
{
    const std::size_t at = out.find(title);
    return at == std::string::npos ? std::string() : out.substr(at + title.size());
}

TEST(network_namespace, routed_veth_wins_over_the_bridge)
{
    const auto result =
        kel::test::run_command({"unshare", "-n", "-m", "--propagation", "private", KEL_HOST_HELPER, "netns-local-host"},
                               {}, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Without a default route every link is virtual: interface-index order,
    // the bridge first, then the veth peer (made before its first end).
    const std::string unrouted = section(result.out, "[no default route]");
    EXPECT_EQ(line_of(unrouted, "mac="), "mac=02:BB:00:00:00:01 type=2 result=1");
    EXPECT_EQ(line_of(unrouted, "list="), "list=02:BB:00:00:00:01,02:11:22:33:44:66,02:11:22:33:44:55");
    // v0 carries the default route: it wins, and leads the list.
    const std::string routed = section(result.out, "[default route]");
    EXPECT_EQ(line_of(routed, "mac="), "mac=02:11:22:33:44:55 type=1 result=1");
    EXPECT_EQ(line_of(routed, "list="), "list=02:11:22:33:44:55,02:BB:00:00:00:01,02:11:22:33:44:66");
}

TEST(network_namespace, links_with_a_device_come_before_virtual_ones)
{
    // A class folder in which v1 has a device behind it.
    kel::test::temp_dir sys;
    for (const char* link : {"br0", "v0", "v1"})
        std::filesystem::create_directories(sys / link);
    std::filesystem::create_directories(sys / "v1" / "device");
    const auto result = kel::test::run_command(
        {"unshare", "-n", "-m", "--propagation", "private", KEL_HOST_HELPER, "netns-local-host", sys.path().string()},
        {}, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string unrouted = section(result.out, "[no default route]");
    EXPECT_EQ(line_of(unrouted, "mac="), "mac=02:11:22:33:44:66 type=2 result=1");
    EXPECT_EQ(line_of(unrouted, "list="), "list=02:11:22:33:44:66,02:BB:00:00:00:01,02:11:22:33:44:55");
    const std::string routed = section(result.out, "[default route]");
    EXPECT_EQ(line_of(routed, "mac="), "mac=02:11:22:33:44:55 type=1 result=1");
}

TEST(name_namespace, remote_host_names_from_the_resolver)
{
    kel::test::temp_dir dir;
    kel::test::write_file(dir / "hosts", "127.0.0.1 localhost\n"
                                         "127.0.0.2 host1.test.example host1\n"
                                         "127.0.0.3 pc5.corp.example pc5\n"
                                         "127.0.0.5 plain\n");
    kel::test::write_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    const auto result =
        kel::test::run_command({"unshare", "-m", "--propagation", "private", KEL_HOST_HELPER, "resolve",
                                (dir / "hosts").string(), (dir / "resolv.conf").string(), "host1.other.domain", "HOST1",
                                "127.0.0.3", "ip:127.0.0.3", "plain", "127.0.0.4", "ip:0.0.0.0", ""},
                               {}, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string untouched = "ip=0:9.9.9.9 mac=0:01:01:01:01:01:01:2";
    EXPECT_EQ(line_of(result.out, "host1.other.domain "),
              "host1.other.domain valid=1 netbios=1:host1 dns=1:host1 full=1:host1.test.example "
              "domain=1:test.example ip=1:127.0.0.2 mac=0:00:00:00:00:00:00:0");
    EXPECT_EQ(line_of(result.out, "HOST1 "),
              "HOST1 valid=1 netbios=1:HOST1 dns=1:host1 full=1:host1.test.example domain=1:test.example "
              "ip=1:127.0.0.2 mac=0:00:00:00:00:00:00:0");
    EXPECT_EQ(line_of(result.out, "127.0.0.3 "),
              "127.0.0.3 valid=1 netbios=1:pc5 dns=1:pc5 full=1:pc5.corp.example domain=1:corp.example "
              "ip=1:127.0.0.3 mac=0:00:00:00:00:00:00:0");
    EXPECT_EQ(line_of(result.out, "ip:127.0.0.3 "),
              "ip:127.0.0.3 valid=1 netbios=1:pc5 dns=1:pc5 full=1:pc5.corp.example domain=1:corp.example "
              "ip=1:127.0.0.3 mac=0:00:00:00:00:00:00:0");
    // A name without dots: valid, with an empty domain.
    EXPECT_EQ(line_of(result.out, "plain "),
              "plain valid=1 netbios=1:plain dns=1:plain full=1:plain domain=0: ip=1:127.0.0.5 "
              "mac=0:00:00:00:00:00:00:0");
    // Only a number back from the reverse lookup: invalid.
    EXPECT_EQ(line_of(result.out, "127.0.0.4 "), "127.0.0.4 valid=0 netbios=0: dns=0: full=0: domain=0: " + untouched);
    EXPECT_EQ(line_of(result.out, "ip:0.0.0.0 "),
              "ip:0.0.0.0 valid=0 netbios=0: dns=0: full=0: domain=0: " + untouched);
    EXPECT_EQ(line_of(result.out, " valid="), " valid=0 netbios=0: dns=0: full=0: domain=0: " + untouched);
}

TEST(network_namespace, neighbour_lookup_finds_the_veth_peer_and_nothing_else)
{
    kel::test::temp_dir dir;
    kel::test::write_file(dir / "hosts", "127.0.0.1 localhost\n10.9.0.1 peer.test peer\n");
    const auto result = kel::test::run_command({"unshare", "-n", "-m", "--propagation", "private", KEL_HOST_HELPER,
                                                "netns-neighbour", (dir / "hosts").string()},
                                               {}, std::chrono::seconds(60));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(line_of(result.out, "10.9.0.1 ").substr(0, 42), "10.9.0.1 found=1 mac=02:11:22:33:44:66 ms=")
        << result.out;
    // No answer, loopback, this machine's own address, off the segment:
    // nothing, within about a second.
    for (const char* address : {"10.9.0.77 ", "127.0.0.1 ", "10.9.0.2 ", "10.20.0.5 "}) {
        const std::string line = line_of(result.out, address);
        EXPECT_NE(line.find("found=0 mac=00:00:00:00:00:00 ms="), std::string::npos) << line;
        const long ms = std::atol(line.substr(line.find("ms=") + 3).c_str());
        EXPECT_LT(ms, 3000) << line;
    }
    // The remote host takes the neighbour's address as its primary MAC.
    EXPECT_EQ(line_of(result.out, "peer "), "peer valid=1 mac=1:02:11:22:33:44:66:1 list=1:02:11:22:33:44:66");
}

} // namespace
