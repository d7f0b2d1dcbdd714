// kel_host_helper: the child processes of the host tests.
//   replace-loop STORE INDEX TAG WIDTH COUNT   replace one record COUNT times
//   replace-forever STORE INDEX                replace it with two shapes by turns until killed
//   write-as-user STORE UID                    as that user: replace, then read all
//   netns-local-host [SYSFS]                   in a fresh network namespace: set up links, print the local host
//   resolve HOSTS RESOLV NAME...               with that hosts file: print a remote host per name
//   netns-neighbour HOSTS                      in a fresh network namespace: a veth peer in another one,
//                                              print neighbour lookups and the remote host "peer"
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/local_host_mgr.h"
#include "kellicextreg/kel_lic_remote_host_mgr.h"
#include "support/process.h"

namespace {

// Builds a record that holds "Tag", "Width" and then `width` members V0, V1 and so on, each one
// holding the tag. For example, width 3 gives five members: Tag, Width, V0, V1 and V2. A width of
// zero or less gives only the first two. Records of different widths therefore differ in both
// member count and content.
lic_info_coll shaped_record(const std::string& tag, int width)
{
    lic_info_coll record;
    record.add_string("Tag", tag.c_str());
    record.add_integer("Width", width);
    for (int i = 0; i < width; ++i)
        record.add_string(("V" + std::to_string(i)).c_str(), tag.c_str());
    return record;
}

// The mode arguments are the store path, index, tag, width and count, in that order. The same
// record is replaced `count` times at one index. At the first call that does not return 1, the
// iteration number goes to stderr and the result is 1. `atoi` turns text it cannot parse into 0,
// so a bad count runs no replacements and still prints "done".
int replace_loop(char** argv)
{
    // The store file is the first mode argument. Network answers come from the system through
    // `system_netinfo`.
    kel::host::kel_lic_local_host_mgr host(kel::platform::system_netinfo(), argv[0]);
    const int index = std::atoi(argv[1]);
    const lic_info_coll record = shaped_record(argv[2], std::atoi(argv[3]));
    const int count = std::atoi(argv[4]);
    // Any return other than 1 from `set_application_lic_info` counts as a failure and ends the
    // loop.
    for (int i = 0; i < count; ++i)
        if (host.set_application_lic_info(index, record) != 1) {
            std::fprintf(stderr, "replace %d failed\n", i);
            return 1;
        }
    std::puts("done");
    return 0;
}

// Replaces one record forever, switching between a 12-wide record tagged "a" and a 3-wide one
// tagged "b". It never returns. A failed replace ends the process through `_Exit(1)`. Otherwise
// only a signal from outside stops it.
[[noreturn]] void replace_forever(char** argv)
{
    kel::host::kel_lic_local_host_mgr host(kel::platform::system_netinfo(), argv[0]);
    const int index = std::atoi(argv[1]);
    // Both shapes are built once before the loop, so each pass only writes to the store.
    const lic_info_coll shapes[] = {shaped_record("a", 12), shaped_record("b", 3)};
    for (unsigned long i = 0;; ++i) {
        // `i % 2` picks the shape: even passes write "a" with width 12, odd passes write "b" with
        // width 3.
        if (host.set_application_lic_info(index, shapes[i % 2]) != 1)
            std::_Exit(1);
        // "ready" is printed once, after the first successful replace. The flush is needed because
        // stdout to a pipe is fully buffered and this process never exits normally, so the buffer
        // would never be written out.
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

// Takes the store path and a numeric uid. The same number is used as the group id. As that user it
// sets record 1, erases it, then reads every record, and prints the four results on one line. It
// returns 2 only when dropping privileges fails. Otherwise it returns 0 whatever the store calls
// return, so the caller must judge by the printed line.
int write_as_user(char** argv)
{
    const auto uid = static_cast<uid_t>(std::atoi(argv[1]));
    // The order matters. Supplementary groups and the gid can only be changed while the process is
    // still root, so `setresuid` must come last. The `||` chain stops at the first call that
    // fails.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        std::perror("dropping privileges");
        return 2;
    }
    // The store is opened only after the identity change, so opening it and every later call run
    // with the user's rights.
    kel::host::kel_lic_local_host_mgr host(kel::platform::system_netinfo(), argv[0]);
    lic_info_coll record;
    record.add_string("A", "x");
    // Each result is kept separately, and every call runs even when an earlier one failed.
    const int set = host.set_application_lic_info(1, record);
    const int erase = host.erase_application_lic_info(1);
    lic_info_array all;
    const int read = host.get_applications_lic_info(all);
    std::printf("set=%d erase=%d read=%d records=%d\n", set, erase, read, all.get_count());
    return 0;
}

// Runs one setup command. A nonzero exit prints the program name and its stderr, then ends the
// whole helper with status 2, so no mode carries on after a failed setup step.
void run(const std::vector<std::string>& argv)
{
    const auto result = kel::test::run_command(argv);
    if (result.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), result.err.c_str());
        std::exit(2);
    }
}

// Prints two lines. The first holds the chosen MAC, its type as a number, and the result of
// `get_mac_address`. The second is "list=" followed by the comma-separated MAC list, which stays
// empty when there are no MACs.
void print_local_host(kel::host::kel_lic_local_host_mgr& host)
{
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    const int found = host.get_mac_address(mac, type);
    std::string text;
    mac.to_string(text);
    std::printf("mac=%s type=%d result=%d\n", text.c_str(), static_cast<int>(type), found);
    lic_info_array list;
    host.get_mac_addresses(list);
    std::printf("list=");
    for (int i = 0; i < list.get_count(); ++i)
        std::printf("%s%s", i ? "," : "", list.get_string(i));
    std::printf("\n");
}

// Links with known addresses: a bridge made first (lowest index, virtual),
// then a veth pair whose first end carries the default route.
int netns_local_host(int argc, char** argv)
{
    // Loopback comes up before anything else is configured in the new namespace.
    run({"ip", "link", "set", "lo", "up"});
    // A fresh sysfs mount is made so that /sys/class/net lists the links of this network
    // namespace. A failed mount returns 2.
    if (::mount("none", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("mount /sys");
        return 2;
    }
    // The bridge is made first, so it gets the lowest interface index of the three links.
    run({"ip", "link", "add", "br0", "address", "02:bb:00:00:00:01", "type", "bridge"});
    run({"ip", "link", "add", "v0", "address", "02:11:22:33:44:55", "type", "veth", "peer", "name", "v1", "address",
         "02:11:22:33:44:66"});
    for (const char* link : {"br0", "v0", "v1"})
        run({"ip", "link", "set", link, "up"});
    // `argc` counts only the mode arguments. An optional first argument replaces the sysfs
    // directory that `linux_netinfo` reads.
    const std::string sysfs = argc > 0 ? argv[0] : "/sys/class/net";
    auto net = std::make_shared<kel::platform::linux_netinfo>("/proc/net/route", sysfs);
    {
        // The store path does not exist. `print_local_host` asks only for network answers, so the
        // store is never needed.
        kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
        std::printf("[no default route]\n");
        print_local_host(host);
    }
    run({"ip", "addr", "add", "10.9.0.2/24", "dev", "v0"});
    run({"ip", "route", "add", "default", "via", "10.9.0.1", "dev", "v0"});
    // A second manager is built after the route is added, because the MAC choice is fixed when a
    // manager is constructed.
    kel::host::kel_lic_local_host_mgr host(net, "/nonexistent/store.db");
    std::printf("[default route]\n");
    print_local_host(host);
    return 0;
}

// The mode arguments are a hosts file, a resolv.conf file, and then the names to look up. Both
// files are bind-mounted over their /etc paths, and a tmpfs is mounted over /run to hide its
// current contents. The first failed mount returns 2.
int resolve(int argc, char** argv)
{
    if (::mount(argv[0], "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(argv[1], "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
        std::perror("mount");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        // A name that starts with "ip:" is treated as a dotted quad, and the manager is built from
        // that address. `rfind(..., 0) == 0` is a prefix test. Parts that `sscanf` cannot read
        // stay 0, so "ip:10.1" becomes 10.1.0.0. A part above 255 wraps in the cast, so 300
        // becomes 44.
        kel_lic_remote_host_mgr host = name.rfind("ip:", 0) == 0 ? [&] {
            unsigned a = 0, b = 0, c = 0, d = 0;
            std::sscanf(name.c_str() + 3, "%u.%u.%u.%u", &a, &b, &c, &d);
            return kel_lic_remote_host_mgr(kel_ip_address(static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                                          static_cast<unsigned char>(c), static_cast<unsigned char>(d)));
        }()
                                                                 : kel_lic_remote_host_mgr(KELUString(name.c_str()));
        KELUString netbios("x"), dns_host("x"), full("x"), domain("x"), ip_text;
        const int r1 = host.get_netbios_hostname(netbios);
        const int r2 = host.get_dns_hostname(dns_host);
        const int r3 = host.get_dns_full_hostname(full);
        const int r4 = host.get_dns_domain(domain);
        kel_ip_address ip(9, 9, 9, 9);
        const int r5 = host.get_ip_address(ip);
        ip.to_string(ip_text);
        kel_mac_address mac(1, 1, 1, 1, 1, 1);
        kel_lic_mac_type type = KEL_LIC_MAC_ADAPTER_LIST;
        const int r6 = host.get_mac_address(mac, type);
        std::string mac_text;
        mac.to_string(mac_text);
        // Prints one line per name, giving each getter's result paired with its value, and the MAC
        // type as a number.
        std::printf("%s valid=%d netbios=%d:%s dns=%d:%s full=%d:%s domain=%d:%s ip=%d:%s mac=%d:%s:%d\n", name.c_str(),
                    host.is_valid(), r1, netbios.narrow(), r2, dns_host.narrow(), r3, full.narrow(), r4,
                    domain.narrow(), r5, ip_text.narrow(), r6, mac_text.c_str(), static_cast<int>(type));
    }
    return 0;
}

// Waits until `done` holds, for at most five seconds.
template <class Predicate>
bool wait_for(Predicate done)
{
    // The deadline uses the steady clock, so changes to the wall clock do not shorten or lengthen
    // the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The predicate runs before the deadline is checked, so it is always tried at least once.
    // Polling happens every 20 ms, which is about 250 checks in five seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ::usleep(20000);
    }
    return true;
}

// Parses a dotted quad, with unread parts left at 0, and times a single `neighbour_mac` lookup. It
// prints whether a MAC was found, the MAC (a default-constructed address when none was found), and
// the time taken in milliseconds.
void print_lookup(const char* text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d);
    const kel::platform::ipv4_bytes address{static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                            static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    const auto start = std::chrono::steady_clock::now();
    const auto mac = kel::platform::neighbour_mac(address);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string mac_text;
    mac.value_or(kel_mac_address()).to_string(mac_text);
    std::printf("%s found=%d mac=%s ms=%lld\n", text, mac ? 1 : 0, mac_text.c_str(), static_cast<long long>(ms));
}

// This namespace holds v0 (10.9.0.2/24); a second one, held by a sleeping
// child, holds its veth peer v1 (10.9.0.1, 02:11:22:33:44:66). 10.20.0.0/16
// lies beyond v1 as a gateway.
int netns_neighbour(char** argv)
{
    // Mounts a tmpfs over /run and binds the given hosts file over /etc/hosts, so the "peer"
    // lookup below uses that file.
    if (::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 ||
        ::mount(argv[0], "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("mount");
        return 2;
    }
    run({"ip", "link", "set", "lo", "up"});
    // The child runs `unshare -n` and then sleeps, so it ends up in a new network namespace of its
    // own. Its pid is what `ip` and `nsenter` use to reach that namespace.
    const pid_t peer = kel::test::spawn_process({"unshare", "-n", "sleep", "600"}, -1, -1, -1);
    const std::string own_ns = kel::test::read_link("/proc/self/ns/net");
    const std::string peer_ns_path = "/proc/" + std::to_string(peer) + "/ns/net";
    // Until `unshare` has run, the child's namespace link is the same as this process's. Waiting
    // for it to change keeps v1 from being moved into the namespace it is already in.
    if (!wait_for([&] { return kel::test::read_link(peer_ns_path) != own_ns; })) {
        std::fprintf(stderr, "the peer namespace did not appear\n");
        return 2;
    }
    const std::string pid = std::to_string(peer);
    run({"ip", "link", "add", "v0", "address", "02:11:22:33:44:55", "type", "veth", "peer", "name", "v1", "address",
         "02:11:22:33:44:66"});
    // Moves the second veth end into the peer's namespace. After this, only `nsenter` can
    // configure it.
    run({"ip", "link", "set", "v1", "netns", pid});
    run({"nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"});
    run({"nsenter", "-t", pid, "-n", "ip", "addr", "add", "10.9.0.1/24", "dev", "v1"});
    run({"nsenter", "-t", pid, "-n", "ip", "link", "set", "v1", "up"});
    run({"ip", "addr", "add", "10.9.0.2/24", "dev", "v0"});
    run({"ip", "link", "set", "v0", "up"});
    run({"ip", "route", "add", "10.20.0.0/16", "via", "10.9.0.1"});
    // Lookups start only after v0 reports LOWER_UP. Setup fails with 2 if that does not appear
    // within five seconds.
    if (!wait_for([] {
            return kel::test::run_command({"ip", "-o", "link", "show", "v0"}).out.find("LOWER_UP") != std::string::npos;
        })) {
        std::fprintf(stderr, "v0 did not come up\n");
        return 2;
    }
    // Looks up five addresses in turn: the peer's address, an unused address on the same subnet,
    // loopback, this side's own address, and an address beyond the gateway.
    for (const char* address : {"10.9.0.1", "10.9.0.77", "127.0.0.1", "10.9.0.2", "10.20.0.5"})
        print_lookup(address);
    // The remote host is named "peer" and is resolved through the bound hosts file.
    kel_lic_remote_host_mgr host(KELUString("peer"));
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    const int found = host.get_mac_address(mac, type);
    std::string mac_text;
    mac.to_string(mac_text);
    lic_info_array list;
    const int listed = host.get_mac_addresses(list);
    // Only the first list entry is printed, or an empty text when the list is empty.
    std::printf("peer valid=%d mac=%d:%s:%d list=%d:%s\n", host.is_valid(), found, mac_text.c_str(),
                static_cast<int>(type), listed, list.get_count() > 0 ? list.get_string(0) : "");
    // Ends the sleeping child. Its network namespace, which holds v1, goes away with it.
    kel::test::terminate_and_wait(peer);
    return 0;
}

} // namespace

// `argv[1]` selects the mode, and the remaining arguments are passed on with their count. Most
// modes need an exact count. netns-local-host accepts any count, and resolve needs at least two.
// An unknown mode or a wrong count prints a message and returns 2. `replace_forever` never
// returns.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    char** args = argv + 2;
    const int count = argc - 2;
    if (mode == "replace-loop" && count == 5)
        return replace_loop(args);
    if (mode == "replace-forever" && count == 2)
        replace_forever(args);
    if (mode == "write-as-user" && count == 2)
        return write_as_user(args);
    if (mode == "netns-local-host")
        return netns_local_host(count, args);
    if (mode == "netns-neighbour" && count == 1)
        return netns_neighbour(args);
    if (mode == "resolve" && count >= 2)
        return resolve(count, args);
    std::fprintf(stderr, "kel_host_helper: unknown mode or arguments\n");
    return 2;
}
