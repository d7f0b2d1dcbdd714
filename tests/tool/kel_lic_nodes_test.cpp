// kel-lic with --node: list, run and verify the applications of network
// nodes, reached through the test remote shell; node names resolve through
// a private hosts file.
#include "support/declared_record.h"
#include "support/private_hosts.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/test_remote_shell.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

using json = nlohmann::json;

class private_nodes : public ::testing::Environment {
public:
    void SetUp() override
    {
        // clone5 is another machine that calls itself node1.test.
        enter_private_hosts(
            {{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}, {"127.0.0.5", "node1.test clone5"}});
    }
};
[[maybe_unused]] auto* const nodes_environment = ::testing::AddGlobalTestEnvironment(new private_nodes);

json kel_lic_json(std::vector<std::string> args, int expected_status)
{
    args.insert(args.begin(), {"setsid", "-w", KEL_LIC_TOOL});
    args.push_back("--json");
    const command_result r = run_command(args);
    EXPECT_EQ(r.exit_code, expected_status) << r.err;
    return json::parse(r.out);
}

void declare_on(const char* node, int alki)
{
    ASSERT_EQ(kel_lic_host_mgr(KELUString(node), 0).set_application_lic_info(alki, declared_record(alki)), 1);
}

TEST(kel_lic_nodes, list_run_and_verify_the_applications_of_nodes)
{
    test_remote_shell shell{KEL_LIC_TOOL};
    const scoped_env connect("KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "5000");
    const scoped_env overall("KEL_LIC_REMOTE_TIMEOUT_MS", "20000");
    cleared_client_settings cleared;
    server_setup setup;
    setup.catalogue_json = R"({"products": [{"alki": 1001, "name": "A", "versions": ["R25"]},)"
                           R"({"alki": 1002, "name": "B", "versions": ["R25"]}]})";
    server_process server(setup);
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    temp_dir dir;
    const scoped_env local_store("KEL_LIC_STORE", (dir / "local.db").string());
    declare_on("node1.test", 1001);
    declare_on("node2.test", 1002);
    const std::vector<std::string> nodes = {"--node", "node1.test", "--node", "node2.test"};
    auto with_nodes = [&](std::vector<std::string> args) {
        args.insert(args.end(), nodes.begin(), nodes.end());
        return args;
    };

    json doc = kel_lic_json(with_nodes({"list"}), 0);
    ASSERT_EQ(doc["applications"].size(), 2u);
    EXPECT_EQ(doc["applications"][0]["node"], "node1.test");
    EXPECT_EQ(doc["applications"][1]["node"], "node2.test");
    EXPECT_EQ(doc["applications"][1]["status"], "Not registered (Production)");

    doc = kel_lic_json(with_nodes({"run"}), 0);
    EXPECT_EQ(doc["run_status"], 4);
    EXPECT_EQ(doc["applications"][1]["status"], "Registered (Production)");

    write_file(dir / "server.pem", server.public_key_pem());
    const std::string key = (dir / "server.pem").string();
    doc = kel_lic_json(with_nodes({"verify", "--public-key", key}), 0);
    EXPECT_EQ(doc["valid"], 2);
    EXPECT_EQ(doc["applications"][1]["node"], "node2.test");

    // A RegKey altered on node2 is caught; node1's still verifies.
    kel_lic_host_mgr node2(KELUString("node2.test"), 0);
    lic_info_array stored;
    ASSERT_EQ(node2.get_application_lic_info(1002, stored), 1);
    std::string reg_key;
    ASSERT_EQ(lic_info_get_string(stored.get_coll(0), "RegKey", reg_key), 1);
    reg_key[0] = reg_key[0] == 'A' ? 'B' : 'A';
    lic_info_coll altered;
    altered.add_string("RegKey", reg_key.c_str());
    ASSERT_EQ(node2.add_application_lic_info(1002, altered), 1);
    doc = kel_lic_json(with_nodes({"verify", "--public-key", key}), 8);
    EXPECT_EQ(doc["applications"][0]["signature"], "valid");
    EXPECT_EQ(doc["applications"][1]["signature"], "invalid");

    // A node that cannot be reached is reported, not mistaken for an empty one.
    doc = kel_lic_json({"verify", "--public-key", key, "--node", "node3.invalid"}, 1);
    EXPECT_EQ(doc["applications"].size(), 0u);
}

server_setup two_products()
{
    server_setup setup;
    setup.catalogue_json = R"({"products": [{"alki": 1001, "name": "A", "versions": ["R25"]},)"
                           R"({"alki": 1002, "name": "B", "versions": ["R25"]}]})";
    return setup;
}

struct node_world {
    test_remote_shell shell{KEL_LIC_TOOL};
    scoped_env connect{"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "5000"};
    scoped_env overall{"KEL_LIC_REMOTE_TIMEOUT_MS", "20000"};
    cleared_client_settings cleared;
    server_process server{two_products()};
    scoped_env url{"ILK_HTTP_SERVER_URL", server.url()};
    temp_dir dir;
    scoped_env local_store{"KEL_LIC_STORE", (dir / "local.db").string()};

    std::string public_key() const
    {
        write_file(dir / "server.pem", server.public_key_pem());
        return (dir / "server.pem").string();
    }
    /// The registrations the server has logged, once at least `expected`
    /// are there or after a while: it logs a request after answering it.
    int posts(int expected) const
    {
        auto count = [this] {
            const std::string log = server.log();
            int n = 0;
            for (auto at = log.find("POST"); at != std::string::npos; at = log.find("POST", at + 4))
                ++n;
            return n;
        };
        for (int wait = 0; count() < expected && wait < 100; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return count();
    }
};

// A node's stored record whose HOSTNAME names another machine is reported
// and never sent: nothing reaches the other machine, the node's other
// records are registered.
TEST(kel_lic_nodes, a_stored_hostname_of_another_machine_is_never_followed)
{
    node_world w;
    declare_on("node1.test", 1001);
    {
        lic_info_coll foreign;
        foreign.add_wstring("HOSTNAME", u"node2.test");
        foreign.add_wstring("CustName", u"Kel Corp");
        foreign.add_wstring("AppName", u"Foreign");
        foreign.add_wstring("EndUserCompany", u"Example AG");
        foreign.add_integer("ALKI", 1002);
        foreign.add_string("KelVersion", "R25");
        foreign.add_integer("ILKPurpose", 1);
        ASSERT_EQ(kel_lic_host_mgr(KELUString("node1.test"), 0).set_application_lic_info(1002, foreign), 1);
    }
    const command_result r = run_command({"setsid", "-w", KEL_LIC_TOOL, "run", "--node", "node1.test", "--json"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("HOSTNAME node2.test names another machine"), std::string::npos) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["applications"].size(), 2u);
    EXPECT_EQ(doc["applications"][0]["status"], "Registered (Production)");
    EXPECT_EQ(doc["applications"][1]["node"], "node1.test");
    EXPECT_EQ(doc["applications"][1]["result"], 20);
    EXPECT_EQ(w.posts(1), 1);
    lic_info_array on_node2;
    kel_lic_host_mgr(KELUString("node2.test"), 0).get_applications_lic_info(on_node2);
    EXPECT_EQ(on_node2.get_count(), 0);
    EXPECT_EQ(kel_lic_json({"verify", "--public-key", w.public_key(), "--node", "node1.test"}, 0)["valid"], 1);
}

// This machine named as nodes, by "localhost" and by its own name, is the
// local machine: listed and registered once, with its own identity and
// store, without a remote shell.
TEST(kel_lic_nodes, this_machine_named_as_nodes_is_registered_once_as_itself)
{
    node_world w;
    kel_lic_host_mgr local;
    {
        lic_info_coll record;
        record.add_wstring("CustName", u"Kel Corp");
        record.add_wstring("AppName", u"Local");
        record.add_wstring("EndUserCompany", u"Example AG");
        record.add_integer("ALKI", 1001);
        record.add_string("KelVersion", "R25");
        record.add_integer("ILKPurpose", 1);
        ASSERT_EQ(local.set_application_lic_info(1001, record), 1);
    }
    KELUString own_name;
    ASSERT_EQ(local.get_dns_full_hostname(own_name), 1);
    const json doc =
        kel_lic_json({"run", "--node", "localhost", "--node", own_name.narrow(), "--node", "127.0.0.1"}, 0);
    ASSERT_EQ(doc["applications"].size(), 1u);
    EXPECT_EQ(doc["applications"][0]["status"], "Registered (Evaluation)");
    EXPECT_EQ(w.posts(1), 1);
    EXPECT_TRUE(w.shell.runs().empty());
    // Verified against this machine's own name and primary MAC address.
    EXPECT_EQ(kel_lic_json({"verify", "--public-key", w.public_key()}, 0)["valid"], 1);
}

TEST(kel_lic_nodes, store_dump_of_a_node_without_a_store_says_so)
{
    node_world w;
    const command_result r = run_command({"setsid", "-w", KEL_LIC_TOOL, "store", "dump", "--node", "node1.test"});
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_NE(r.err.find("this node has no store"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("must resolve"), std::string::npos) << r.err;
}

// One node holding a record with a field of the wrong type: that record is
// named, every other node's records are listed and registered.
TEST(kel_lic_nodes, a_mistyped_record_on_one_node_fails_alone)
{
    node_world w;
    declare_on("node1.test", 1001);
    declare_on("node2.test", 1002);
    lic_info_coll mistyped;
    mistyped.add_integer("MACAddress", 7);
    ASSERT_EQ(kel_lic_host_mgr(KELUString("node2.test"), 0).add_application_lic_info(1002, mistyped), 1);
    declare_on("node2.test", 1001);

    command_result r =
        run_command({"setsid", "-w", KEL_LIC_TOOL, "list", "--node", "node1.test", "--node", "node2.test", "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("ALKI 1002"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MACAddress"), std::string::npos) << r.err;
    EXPECT_EQ(json::parse(r.out)["applications"].size(), 2u);

    r = run_command({"setsid", "-w", KEL_LIC_TOOL, "run", "--node", "node1.test", "--node", "node2.test", "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["applications"].size(), 2u);
    for (const json& app : doc["applications"])
        EXPECT_EQ(app["status"], "Registered (Production)") << app;
}

// Without a terminal and without --json, a run tells each node's progress in
// plain lines and ends with its wall time; --json output has neither.
TEST(kel_lic_nodes, run_tells_the_progress_of_each_node)
{
    test_remote_shell shell{KEL_LIC_TOOL};
    const scoped_env connect("KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "5000");
    const scoped_env overall("KEL_LIC_REMOTE_TIMEOUT_MS", "20000");
    cleared_client_settings cleared;
    server_setup setup;
    setup.catalogue_json = R"({"products": [{"alki": 1001, "name": "A", "versions": ["R25"]},)"
                           R"({"alki": 1002, "name": "B", "versions": ["R25"]}]})";
    server_process server(setup);
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    temp_dir dir;
    const scoped_env local_store("KEL_LIC_STORE", (dir / "local.db").string());
    declare_on("node1.test", 1001);
    declare_on("node1.test", 1002);
    declare_on("node2.test", 1002);

    command_result r =
        run_command({"setsid", "-w", KEL_LIC_TOOL, "run", "--node", "node1.test", "--node", "node2.test"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Progress: node1.test: 2 of 2 applications done"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Progress: node2.test: 1 of 1 applications done"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Wall time: "), std::string::npos) << r.out;

    declare_on("node2.test", 1001);
    r = run_command({"setsid", "-w", KEL_LIC_TOOL, "run", "--node", "node2.test", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Progress:"), std::string::npos) << r.err;
    EXPECT_EQ(json::parse(r.out)["run_status"], 4);
}

// A dry run sends nothing and shows every field of each request; two
// machines answering to one name are warned about before anything is sent.
TEST(kel_lic_nodes, dry_run_sends_nothing_and_warns_about_clones)
{
    node_world w;
    // The remote shell reaches a node by its full name: both names reach one
    // store here, as two cloned machines would each hold the same record.
    declare_on("node1.test", 1001);
    const command_result r = run_command(
        {"setsid", "-w", KEL_LIC_TOOL, "run", "--node", "node1.test", "--node", "clone5", "--dry-run", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("the name node1.test is shared by clone5, node1.test"), std::string::npos) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["requests"], 2);
    ASSERT_EQ(doc["batches"].size(), 1u);
    std::vector<std::string> names;
    for (const json& member : doc["batches"][0]["requests"][1]["members"])
        names.push_back(member["name"]);
    for (const char* field : {"HOSTNAME", "ALKI", "KelVersion", "MACAddress", "IPAddress", "ILKPurpose", "REGINDEX"})
        EXPECT_NE(std::find(names.begin(), names.end(), field), names.end()) << field;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(w.posts(0), 0);
    lic_info_array stored;
    kel_lic_host_mgr(KELUString("node1.test"), 0).get_application_lic_info(1001, stored);
    ASSERT_EQ(stored.get_count(), 1);
    EXPECT_EQ(stored.get_coll(0).find("RegKey"), nullptr);
}

} // namespace
} // namespace kel::test
