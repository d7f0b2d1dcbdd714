// The remote store through simulated nodes: each node a store file of its
// own behind the test remote shell, reached through the host facade the way
// the registration manager reaches it. Node names resolve through a private
// hosts file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host_test_support.h"
#include "host/remote_store_client.h"
#include "host/store_protocol.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_error.h"
#include "platform/remote_shell.h"
#include "support/captured_output.h"
#include "support/private_hosts.h"
#include "support/sshd_node.h"
#include "support/test_remote_shell.h"

namespace {

using kel::test::node_behaviour;
using std::chrono::steady_clock;

class private_nodes : public ::testing::Environment {
public:
    void SetUp() override
    {
        kel::test::enter_private_hosts(
            {{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}, {"127.0.0.4", "node3.test node3"}});
    }
};
// The variable only serves to make the registration run at start-up. Google Test takes ownership
// of the environment object.
[[maybe_unused]] auto* const nodes_environment = ::testing::AddGlobalTestEnvironment(new private_nodes);

lic_info_coll app_record(int alki, const char* company)
{
    lic_info_coll record;
    record.add_integer("ALKI", alki);
    record.add_string("AppName", "Demo\nApp");
    // Only whether company is empty matters. Any non-empty text stores the same wide name, and ""
    // stores an empty wide string.
    record.add_wstring("EndUserCompany", company[0] != 0 ? u"W\u00FCrfel AG" : u"");
    record.add_logical("Enabled", 1);
    return record;
}

// The records of a node's store, read there directly.
lic_info_array stored_records(const std::filesystem::path& store)
{
    // The adapter MAC differs from the fixture default. Only the records' stored members are
    // checked through this helper.
    kel::host::kel_lic_local_host_mgr host(host_test::one_adapter("02:00:00:00:00:09"), store.string());
    lic_info_array records;
    // The return value is ignored, and callers look only at the records.
    host.get_applications_lic_info(records);
    return records;
}

// Processes whose parent is this one, zombies included.
int child_processes()
{
    int children = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = kel::test::read_file(entry.path() / "stat");
        // The command name in stat is in parentheses and may itself hold blanks or ')'. Parsing
        // therefore starts after the last ')', where the state and the parent pid follow.
        const std::size_t close = stat.rfind(')');
        // Entries whose text has no ')' are skipped.
        if (close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        // The state is read but not filtered, so a child that exited and was not yet reaped still
        // counts. This is how the tests see whether the code under test reaped its remote shell.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            ++children;
    }
    return children;
}

class remote_store : public ::testing::Test {
protected:
    // The test shell records each command line it is asked to run, and it keeps one store file per
    // node name.
    kel::test::test_remote_shell shell{KEL_LIC_TOOL};
    kel::test::scoped_env connect{"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "3000"};
    // A 3 s connect bound and a 6 s overall bound. broken_nodes_give_zero_within_the_deadline
    // allows 8 s for a whole operation.
    kel::test::scoped_env overall{"KEL_LIC_REMOTE_TIMEOUT_MS", "6000"};
};

// The processes whose parent is this one.
std::vector<int> child_pids()
{
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = kel::test::read_file(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid())
            pids.push_back(std::stoi(entry.path().filename().string()));
    }
    return pids;
}

// Kills process group `group` and waits until none of it runs any more.
void kill_group_and_wait(int group)
{
    ::kill(-group, SIGKILL);
    // Polls up to 500 times at 10 ms, about 5 s, then returns whether or not the group is gone.
    for (int tries = 0; tries < 500; ++tries) {
        bool running = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string stat = kel::test::read_file(entry.path() / "stat");
            const std::size_t close = stat.rfind(')');
            int parent = 0;
            int pgrp = 0;
            char state = 0;
            // After the last ')' come the state, the parent pid and the process group. Zombies
            // have already stopped, so they do not count as running, and reaping them is left to
            // the code under test.
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
                state != 'Z')
                running = true;
        }
        if (!running)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(remote_store, every_record_operation_reaches_the_named_node_only)
{
    kel_lic_host_mgr node1(KELUString("node1"));
    ASSERT_EQ(node1.is_valid(), 1);
    lic_info_array records;
    // The first call reports 0 because node1 has no store file before any write.
    EXPECT_EQ(node1.get_applications_lic_info(records), 0) << "no store on the node yet";

    ASSERT_EQ(node1.set_application_lic_info(42, app_record(42, "x")), 1);
    lic_info_coll upgrade;
    upgrade.add_integer("RegSerial", 7);
    upgrade.add_string("AppName", "Renamed");
    // A merge: AppName is overwritten in place, and RegSerial is added after the members already
    // stored.
    ASSERT_EQ(node1.add_application_lic_info(42, upgrade), 1);

    ASSERT_EQ(node1.get_application_lic_info(42, records), 1);
    ASSERT_EQ(records.get_count(), 1);
    const lic_info_coll& read = records.get_coll(0);
    // The original members keep their order, merged additions follow, and MACAddress comes last.
    EXPECT_EQ(host_test::member_names(read),
              (std::vector<std::string>{"ALKI", "AppName", "EndUserCompany", "Enabled", "RegSerial", "MACAddress"}));
    EXPECT_STREQ(read.find("AppName")->get_string(), "Renamed");
    EXPECT_EQ(read.find("Enabled")->get_logical(), 1);
    // The remote host's own MAC: 127.0.0.2 has no neighbour entry.
    EXPECT_STREQ(read.find("MACAddress")->get_string(), "00:00:00:00:00:00");

    KELUString company;
    ASSERT_EQ(node1.get_company_name(company), 1);
    // The company comes from the wide EndUserCompany that app_record stores for a non-empty
    // argument.
    EXPECT_TRUE(company.equals(KELUString(u"W\u00FCrfel AG")));

    // A record with line feeds and blanks in names goes through whole.
    lic_info_coll odd;
    odd.add_string("my field", "line1\nline2");
    odd.add_string("100%", "");
    ASSERT_EQ(node1.set_application_lic_info(5, odd), 1);
    ASSERT_EQ(node1.get_applications_lic_info(records), 1);
    // Both 42 and 5 are listed.
    ASSERT_EQ(records.get_count(), 2);

    // What the node's store holds, read there.
    const lic_info_array on_node = stored_records(shell.store_of("node1"));
    ASSERT_EQ(on_node.get_count(), 2);
    // Key order is text order, "42" before "5", so record 5 is entry 1. The line feed and the
    // blank in the name reached the node unchanged.
    EXPECT_STREQ(on_node.get_coll(1).find("my field")->get_string(), "line1\nline2");
    EXPECT_STREQ(on_node.get_coll(1).find("100%")->get_string(), "");
    // Nothing touched node2, so it has no store file.
    EXPECT_FALSE(std::filesystem::exists(shell.store_of("node2")));

    EXPECT_EQ(node1.erase_application_lic_info(42), 1);
    EXPECT_EQ(node1.erase_application_lic_info(42), 0);
    // After the erase, the read of 42 reports 0 and gives no records.
    EXPECT_EQ(node1.get_application_lic_info(42, records), 0);
    EXPECT_EQ(records.get_count(), 0);

    // Each connection to node1 with the server command.
    const auto runs = shell.runs();
    ASSERT_FALSE(runs.empty());
    for (const std::string& run : runs)
        EXPECT_EQ(run, "-- node1 kel-lic store serve");
}

// A host keeps its connection between operations, and every read still asks
// the node's store: what another writer put there meanwhile is seen.
TEST_F(remote_store, one_connection_serves_a_hosts_operations_and_reads_the_store_as_it_is)
{
    {
        kel_lic_host_mgr node1(KELUString("node1"));
        ASSERT_EQ(node1.set_application_lic_info(1, app_record(1, "x")), 1);
        lic_info_array records;
        ASSERT_EQ(node1.get_application_lic_info(1, records), 1);
        ASSERT_EQ(records.get_count(), 1);
        {
            // Writes straight into node1's store file, as a second writer would, while node1's
            // connection stays open.
            kel::host::kel_lic_local_host_mgr there(host_test::one_adapter(), shell.store_of("node1").string());
            ASSERT_EQ(there.set_application_lic_info(2, app_record(2, "")), 1);
            ASSERT_EQ(there.erase_application_lic_info(1), 1);
        }
        // The remote listing shows record 2 and not record 1, so the node does not serve a copy
        // taken earlier.
        ASSERT_EQ(node1.get_applications_lic_info(records), 1);
        ASSERT_EQ(records.get_count(), 1);
        EXPECT_EQ(records.get_coll(0).find("ALKI")->get_integer(), 2);
        EXPECT_EQ(node1.erase_application_lic_info(2), 1);
        EXPECT_EQ(stored_records(shell.store_of("node1")).get_count(), 0) << "the erase is on the node at once";
        // Every operation so far went through one run of the remote shell.
        EXPECT_EQ(shell.runs().size(), 1U);
        // The one child is the kept remote shell.
        EXPECT_EQ(child_processes(), 1) << "the connection stays while the host lives";

        // A node's error drops the connection; the next operation makes a new one.
        std::filesystem::remove(shell.store_of("node1"));
        {
            const kel::test::captured_output err(2);
            EXPECT_EQ(node1.get_applications_lic_info(records), 0);
            // The node's error text reaches this process's stderr.
            EXPECT_NE(err.text().find("this node has no store"), std::string::npos) << err.text();
        }
        // The failed connection was closed and reaped at once.
        EXPECT_EQ(child_processes(), 0);
        ASSERT_EQ(node1.set_application_lic_info(3, app_record(3, "x")), 1);
        // The write that follows starts a second run, and it makes the store file again.
        EXPECT_EQ(shell.runs().size(), 2U);
    }
    EXPECT_EQ(child_processes(), 0) << "the connection ends, and is reaped, with the host";
    EXPECT_EQ(stored_records(shell.store_of("node1")).get_count(), 1);
}

// A kept connection that ended on the node's side (a dropped SSH session,
// say) is not used: the operation goes through a new one without a word.
TEST_F(remote_store, a_kept_connection_that_ended_is_replaced)
{
    kel_lic_host_mgr node1(KELUString("node1"));
    ASSERT_EQ(node1.set_application_lic_info(1, app_record(1, "x")), 1);
    // The only child is the kept connection's remote shell. Its pid is used as the process group
    // to kill.
    const std::vector<int> children = child_pids();
    ASSERT_EQ(children.size(), 1U);
    kill_group_and_wait(children.front());

    const kel::test::captured_output err(2);
    lic_info_array records;
    ASSERT_EQ(node1.get_application_lic_info(1, records), 1);
    EXPECT_EQ(records.get_count(), 1);
    // A connection replaced this way prints nothing, makes a second run, and leaves one live
    // child.
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(shell.runs().size(), 2U);
    EXPECT_EQ(child_processes(), 1) << "the ended connection was reaped";
}

TEST_F(remote_store, nodes_keep_their_own_records)
{
    kel_lic_host_mgr node1(KELUString("node1"));
    // A full name from the private hosts file works as well as a short one.
    kel_lic_host_mgr node2(KELUString("node2.test"));
    ASSERT_EQ(node1.set_application_lic_info(1, app_record(1, "x")), 1);
    ASSERT_EQ(node2.set_application_lic_info(2, app_record(2, "")), 1);
    lic_info_array records;
    ASSERT_EQ(node2.get_applications_lic_info(records), 1);
    ASSERT_EQ(records.get_count(), 1);
    EXPECT_EQ(records.get_coll(0).find("ALKI")->get_integer(), 2);
    KELUString company;
    EXPECT_EQ(node2.get_company_name(company), 1) << "an empty text company name still counts";
    EXPECT_EQ(stored_records(shell.store_of("node1")).get_count(), 1);
}

TEST_F(remote_store, unstorable_members_are_left_out_as_locally)
{
    kel_lic_host_mgr node1(KELUString("node1"));
    lic_info_coll record;
    record.add_integer("Kept", 3);
    record.add_integer("Minus", -1);
    // A default date and an empty nested collection are left out the same way local dates and
    // collections are.
    record.add_date("Since", lic_date());
    record.add_coll("Nested", lic_info_coll());
    ASSERT_EQ(node1.set_application_lic_info(9, record), 1);
    lic_info_array records;
    ASSERT_EQ(node1.get_application_lic_info(9, records), 1);
    ASSERT_EQ(records.get_count(), 1);
    EXPECT_EQ(host_test::member_names(records.get_coll(0)), (std::vector<std::string>{"Kept", "MACAddress"}));
}

TEST_F(remote_store, stored_mac_address_gives_way_to_the_nodes_as_locally)
{
    {
        // Puts a text MACAddress straight into node1's store.
        kel::host::kel_lic_local_host_mgr there(host_test::one_adapter(), shell.store_of("node1").string());
        lic_info_coll record;
        record.add_string("MACAddress", "02:00:00:00:00:01");
        ASSERT_EQ(there.set_application_lic_info(3, record), 1);
    }
    kel_lic_host_mgr node1(KELUString("node1"));
    lic_info_array records;
    ASSERT_EQ(node1.get_application_lic_info(3, records), 1);
    ASSERT_EQ(records.get_count(), 1);
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    node1.get_mac_address(mac, type);
    std::string expected;
    mac.to_string(expected);
    // The read replaces the stored text with the MAC of node1's host, as the local host does for
    // its own.
    EXPECT_STREQ(records.get_coll(0).find("MACAddress")->get_string(), expected.c_str());
}

// Every broken node gives 0 within the deadline and one line naming the node.
TEST_F(remote_store, broken_nodes_give_zero_within_the_deadline)
{
    struct broken {
        node_behaviour behaviour;
        const char* said; // in the diagnostics line
    };
    const broken cases[] = {
        {node_behaviour::hang, "timed out"},          {node_behaviour::garbage, "not a store server's"},
        {node_behaviour::endless, "not a record"},    {node_behaviour::refuse, "Connection refused"},
        {node_behaviour::old_protocol, "protocol 0"}, {node_behaviour::crash_after_hello, "node crashed"},
    };
    // Each behaviour gets a new host manager for node3, and all three operations are tried against
    // it.
    for (const broken& c : cases) {
        shell.set_behaviour("node3", c.behaviour);
        kel_lic_host_mgr node3(KELUString("node3"));
        ASSERT_EQ(node3.is_valid(), 1);
        for (int op = 0; op < 3; ++op) {
            const kel::test::captured_output err(2);
            const auto start = steady_clock::now();
            lic_info_array records;
            KELUString company;
            // op 0 lists all records, op 1 writes, op 2 reads the company name.
            const int result = op == 0   ? node3.get_applications_lic_info(records)
                               : op == 1 ? node3.set_application_lic_info(1, app_record(1, "x"))
                                         : node3.get_company_name(company);
            const auto took = steady_clock::now() - start;
            EXPECT_EQ(result, 0) << c.said;
            // 8 s leaves room above the fixture's 6 s overall bound.
            EXPECT_LT(took, std::chrono::seconds(8)) << c.said;
            const std::string line = err.text();
            // Exactly one diagnostic line per failed operation.
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            EXPECT_NE(line.find("node3"), std::string::npos) << line;
            EXPECT_NE(line.find(c.said), std::string::npos) << line;
            // Checked after every operation, so a remote shell left unreaped by any failing path
            // shows here.
            EXPECT_EQ(child_processes(), 0) << c.said << ": the remote shell was not reaped";
        }
    }
    // No failing write made a store file for node3.
    EXPECT_FALSE(std::filesystem::exists(shell.store_of("node3")));
}

TEST_F(remote_store, hostile_node_names_run_nothing)
{
    // Several names try to run touch on this path. If any of them were passed to a shell or to ssh
    // as an option, the file would appear.
    const std::filesystem::path marker = shell.folder() / "x";
    // These include option-like names, shell metacharacters, blanks, a line feed, the empty name,
    // a leading dash or dot, and an empty label.
    const std::string names[] = {"-oProxyCommand=touch " + marker.string(),
                                 "-oProxyCommand=touch",
                                 "node1;touch " + marker.string(),
                                 "node1 node2",
                                 "$(touch " + marker.string() + ")",
                                 "node1`id`",
                                 "node1|id",
                                 "",
                                 "-node1",
                                 "node1\nnode2",
                                 ".node1",
                                 "node1..test"};
    lic_info_coll request;
    // A get-all request made with the protocol's field names and sent through remote_store_call
    // directly, without the host facade.
    request.add_string(kel::host::store_protocol::field_op, kel::host::store_protocol::op_get_all);
    for (const std::string& name : names) {
        EXPECT_FALSE(kel::platform::is_acceptable_node_name(name)) << name;
        const kel::test::captured_output err(2);
        // A refused name gives an empty optional and a "refused node name" line.
        EXPECT_FALSE(kel::host::remote_store_call(name, request).has_value()) << name;
        EXPECT_NE(err.text().find("refused node name"), std::string::npos) << err.text();
    }
    // No refused name got as far as starting the remote shell.
    EXPECT_TRUE(shell.runs().empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Accepted names: short names, dotted names, an IPv4 address, a hyphen, an underscore and
    // upper case.
    for (const char* fine : {"node1", "node1.test", "10.0.0.5", "pc-5", "a_b.example", "N1"})
        EXPECT_TRUE(kel::platform::is_acceptable_node_name(fine)) << fine;
}

TEST(remote_settings, shell_words_and_bounds)
{
    // Quotes of either kind group words, and several blanks count as one separator.
    EXPECT_EQ(kel::platform::split_words("ssh -o 'ProxyJump=a b'  -p \"22\"").value(),
              (std::vector<std::string>{"ssh", "-o", "ProxyJump=a b", "-p", "22"}));
    // An unclosed quote gives no words at all.
    EXPECT_FALSE(kel::platform::split_words("ssh 'open").has_value());
    kel::test::scoped_env shell("KEL_LIC_REMOTE_SHELL", std::nullopt);
    kel::test::scoped_env command("KEL_LIC_REMOTE_COMMAND", "/opt/kel/bin/kel-lic store serve");
    kel::test::scoped_env bound("KEL_LIC_REMOTE_TIMEOUT_MS", "soon");
    std::string error;
    // A non-numeric timeout fails the whole settings read, and the error names the variable.
    EXPECT_FALSE(kel::platform::remote_settings_from_environment(error).has_value());
    EXPECT_NE(error.find("KEL_LIC_REMOTE_TIMEOUT_MS"), std::string::npos);
    ::unsetenv("KEL_LIC_REMOTE_TIMEOUT_MS");
    kel::test::temp_dir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    kel::test::scoped_env runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    const auto settings = kel::platform::remote_settings_from_environment(error);
    ASSERT_TRUE(settings.has_value()) << error;
    // The default shares one SSH transport per node, its socket in a
    // folder only this user may enter.
    const std::string folder = (runtime / ("kellicextreg-ssh-" + std::to_string(::geteuid()))).string();
    // Shell words come first, then "--" so the node name cannot be taken as an option, then the
    // node, then the command split into words.
    EXPECT_EQ(
        kel::platform::remote_argv(*settings, "node1"),
        (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o", "ControlMaster=auto",
                                  "-o", "ControlPersist=60", "-o", "ControlPath=" + folder + "/%C", "--", "node1",
                                  "/opt/kel/bin/kel-lic", "store", "serve"}));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // The settings read made the folder with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder others may enter is not used: no sharing then.
    ::chmod(folder.c_str(), 0755);
    // Five words: ssh plus the BatchMode and ConnectTimeout option pairs. The three Control
    // options are dropped.
    EXPECT_EQ(kel::platform::remote_settings_from_environment(error)->shell.size(), 5u);
    // A shell of the caller's own is taken as it is.
    kel::test::scoped_env own("KEL_LIC_REMOTE_SHELL", "ssh -p 2222");
    // A shell set by the caller is used without any added options.
    EXPECT_EQ(kel::platform::remote_settings_from_environment(error)->shell,
              (std::vector<std::string>{"ssh", "-p", "2222"}));
}

TEST_F(remote_store, tool_dumps_another_machines_records)
{
    kel_lic_host_mgr node1(KELUString("node1"));
    ASSERT_EQ(node1.set_application_lic_info(42, app_record(42, "x")), 1);
    // This is a separate process, so it reads the same environment and reaches node1 through the
    // same test shell.
    const auto result = kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--node", "node1"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("node node1: 1 record(s)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("EndUserCompany"), std::string::npos) << result.out;
    shell.set_behaviour("node1", node_behaviour::refuse);
    const auto refused = kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--node", "node1"});
    EXPECT_EQ(refused.exit_code, 9); // node unreachable
    EXPECT_NE(refused.err.find("Connection refused"), std::string::npos) << refused.err;

    const std::size_t runs = shell.runs().size();
    const std::filesystem::path marker = shell.folder() / "x";
    // The node name comes in the --name=value form of the option.
    const auto hostile =
        kel::test::run_command({KEL_LIC_TOOL, "store", "dump", "--node=-oProxyCommand=touch " + marker.string()});
    EXPECT_NE(hostile.exit_code, 0);
    // A refused name starts no run and makes no marker.
    EXPECT_EQ(shell.runs().size(), runs);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(remote_store, missing_remote_shell_gives_zero)
{
    // The shell path names no file, so starting it fails.
    kel::test::scoped_env missing("KEL_LIC_REMOTE_SHELL", "/nonexistent/ssh -o BatchMode=yes");
    kel_lic_host_mgr node1(KELUString("node1"));
    const kel::test::captured_output err(2);
    lic_info_array records;
    EXPECT_EQ(node1.get_applications_lic_info(records), 0);
    EXPECT_NE(err.text().find("cannot start /nonexistent/ssh"), std::string::npos) << err.text();
    // A shell that never started leaves no child behind.
    EXPECT_EQ(child_processes(), 0);
}

} // namespace

namespace {

// The same operations through real OpenSSH: sshd on node1's address.
class ssh_node : public ::testing::Test {
protected:
    // A real sshd listening on node1's address from the private hosts file.
    kel::test::sshd_node sshd{"127.0.0.2"};
    kel::test::scoped_env command{"KEL_LIC_REMOTE_COMMAND", std::string(KEL_LIC_TOOL) + " store serve"};
    kel::test::scoped_env connect{"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "20000"};
    // Longer bounds than remote_store's, for real SSH start-up.
    kel::test::scoped_env overall{"KEL_LIC_REMOTE_TIMEOUT_MS", "30000"};
};

TEST_F(ssh_node, record_operations_end_to_end)
{
    // Runs once without and once with the shared transport. Removing the store file first makes
    // each pass start without one.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared transport" : "one transport per operation");
        std::filesystem::remove(sshd.store());
        kel::test::scoped_env shell("KEL_LIC_REMOTE_SHELL", sshd.shell_command(shared));
        kel_lic_host_mgr node1(KELUString("node1"));
        ASSERT_EQ(node1.is_valid(), 1);
        ASSERT_EQ(node1.set_application_lic_info(42, app_record(42, "x")), 1) << sshd.log();
        lic_info_coll merged;
        merged.add_integer("RegSerial", 7);
        ASSERT_EQ(node1.add_application_lic_info(42, merged), 1);
        lic_info_array records;
        ASSERT_EQ(node1.get_application_lic_info(42, records), 1);
        ASSERT_EQ(records.get_count(), 1);
        EXPECT_EQ(records.get_coll(0).find("RegSerial")->get_integer(), 7);
        EXPECT_STREQ(records.get_coll(0).find("AppName")->get_string(), "Demo\nApp");
        KELUString company;
        ASSERT_EQ(node1.get_company_name(company), 1);
        EXPECT_TRUE(company.equals(KELUString(u"W\u00FCrfel AG")));
        // set replaces the record: only RegSerial and the MACAddress added on read remain.
        ASSERT_EQ(node1.set_application_lic_info(42, merged), 1);
        ASSERT_EQ(node1.get_applications_lic_info(records), 1);
        ASSERT_EQ(records.get_count(), 1);
        EXPECT_EQ(host_test::member_names(records.get_coll(0)), (std::vector<std::string>{"RegSerial", "MACAddress"}));
        EXPECT_EQ(node1.erase_application_lic_info(42), 1);
        EXPECT_EQ(stored_records(sshd.store()).get_count(), 0);
    }
}

TEST_F(ssh_node, unknown_key_gives_zero_within_the_deadline)
{
    // A client key the sshd does not accept.
    kel::test::scoped_env shell("KEL_LIC_REMOTE_SHELL", sshd.shell_command_with_unknown_key());
    kel_lic_host_mgr node1(KELUString("node1"));
    const kel::test::captured_output err(2);
    const auto start = steady_clock::now();
    lic_info_array records;
    EXPECT_EQ(node1.get_applications_lic_info(records), 0);
    EXPECT_EQ(node1.set_application_lic_info(1, app_record(1, "x")), 0);
    // Both failed operations together finish within the 30 s overall bound.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(err.text().find("Permission denied"), std::string::npos) << err.text();
    // The store server never ran, so no store file was made.
    EXPECT_FALSE(std::filesystem::exists(sshd.store()));
}

} // namespace
