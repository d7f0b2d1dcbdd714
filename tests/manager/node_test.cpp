// Network nodes (method 4) end to end: the real host facade reaches each
// node through the test remote shell, the real kel-lic-server registers.
// Node names resolve through a private hosts file; node3 refuses every
// connection.
#include "manager/manager_test_support.h"

#include "host/local_host_mgr.h"
#include "kellicextreg/lic_http_client.h"
#include "platform/netinfo.h"
#include "support/captured_output.h"
#include "support/private_hosts.h"
#include "support/test_remote_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kel::test {
namespace {

using ::testing::ElementsAre;

// Registered as a global environment so the hosts entries exist before any test runs; each node
// name maps to its own loopback address, which is what the test later reads back as the node's
// IPAddress.
class private_nodes : public ::testing::Environment {
public:
    void SetUp() override
    {
        enter_private_hosts(
            {{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}, {"127.0.0.4", "node3.test node3"}});
    }
};
// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp before the tests;
// the pointer is kept only so the call happens during static initialisation.
[[maybe_unused]] auto* const nodes_environment = ::testing::AddGlobalTestEnvironment(new private_nodes);

// Installed as the proxy prompt so a prompt during the run returns at once: it fills none of its
// out-parameters and returns 0.
int cancel_prompt(void*, int, KELUString&, KELUString&, KELUString&, int&)
{
    return 0;
}

// Starts from make_app and replaces HOSTNAME, so add_application attributes the record to the
// named node rather than the fixture's default host.
lic_info_coll node_app(const char16_t* node, int alki)
{
    lic_info_coll app = make_app(alki);
    app.set_wstring("HOSTNAME", node);
    return app;
}

// What a node's store holds for `alki`, read there directly.
lic_info_coll on_node(const test_remote_shell& shell, const std::string& node, int alki)
{
    // A netinfo with fixed placeholder names and no MACs, so opening a node's store here needs no
    // network lookup.
    class no_net final : public platform::netinfo {
        platform::host_names names() const override { return {"X", "x", "x", ""}; }
        std::vector<kel_mac_address> primary_macs() const override { return {}; }
        std::vector<kel_mac_address> adapter_macs() const override { return {}; }
    };
    // Opens the node's store directory directly, not through the remote shell or the manager, so
    // the test sees what was really written.
    kel::host::kel_lic_local_host_mgr store(std::make_shared<no_net>(), shell.store_of(node).string());
    lic_info_array records;
    store.get_application_lic_info(alki, records);
    // Any count other than exactly one yields an empty collection, so a missing record makes the
    // find checks below fail.
    return records.get_count() == 1 ? records.get_coll(0) : lic_info_coll();
}

TEST(manager_nodes, nodes_are_listed_and_registered_through_the_remote_shell)
{
    test_remote_shell shell{KEL_LIC_TOOL};
    shell.set_behaviour("node3", node_behaviour::refuse); // the shell is given the first label
    // These bound how long the refused node can hold the run: 5 s to connect, 20 s overall.
    const scoped_env connect("KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "5000");
    const scoped_env overall("KEL_LIC_REMOTE_TIMEOUT_MS", "20000");
    cleared_client_settings cleared;
    server_setup setup;
    setup.catalogue_json = five_product_catalogue;
    server_process server(setup);
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    // The prompt hook is global; it is cleared again at the end of the test.
    kel_lic_set_http_proxy_prompt(cancel_prompt, nullptr);

    // node1 already keeps an application; node2 has no store yet.
    {
        lic_info_coll kept = make_app(1001);
        kept.set_wstring("HOSTNAME", u"node1.test");
        // Written through the host manager before the registration manager exists, so
        // fetch_hosts_apps finds exactly one application, on node1.
        ASSERT_EQ(kel_lic_host_mgr(KELUString("node1.test"), 0).set_application_lic_info(1001, kept), 1);
    }

    recording_listener listener;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
    manager.set_registration_listener(&listener);
    lic_info_array nodes;
    for (const char16_t* name : {u"node1.test", u"node2.test", u"node3.test"}) {
        lic_info_coll node;
        node.add_wstring("HOSTNAME", name);
        nodes.add(node);
    }
    manager.set_hosts(nodes);
    {
        captured_output quiet(2);
        // Returns 1 even though node3 refuses; the refusal's stderr output is silenced.
        EXPECT_EQ(manager.fetch_hosts_apps(), 1);
    }
    EXPECT_THAT(listener.calls(), ElementsAre("cleared", "added 0", "added", "added"));
    ASSERT_EQ(manager.get_applications().get_count(), 1);
    // The address comes from the private hosts file: node1.test resolves to 127.0.0.2.
    EXPECT_EQ(text_field(manager.get_applications().get_coll(0), "IPAddress"), "127.0.0.2");

    lic_info_coll second = node_app(u"node2.test", 1002);
    EXPECT_EQ(manager.add_application(second), 1);
    lic_info_coll third = node_app(u"node3.test", 1003);
    EXPECT_EQ(manager.add_application(third), 1); // the node's name resolves; its store is out of reach

    // Runs counted from here on belong to registration only, not to the earlier listing and
    // fetching.
    const std::size_t listed_runs = shell.runs().size();
    std::string out;
    {
        captured_output capture(1);
        captured_output quiet(2);
        EXPECT_EQ(manager.register_applications(), 0);
        out = capture.text();
    }
    // A node's write and read-back share one connection.
    const std::vector<std::string> runs = shell.runs();
    // rfind(prefix, 0) == 0 is a prefix test; the trailing space in the prefix keeps "node1" from
    // matching any longer node name.
    for (const char* node : {"node1", "node2"})
        EXPECT_EQ(
            std::count_if(runs.begin() + static_cast<std::ptrdiff_t>(listed_runs), runs.end(),
                          [&](const std::string& run) { return run.rfind(std::string("-- ") + node + " ", 0) == 0; }),
            1)
            << node;
    const lic_info_array& apps = manager.get_applications();
    EXPECT_EQ(int_field(apps.get_coll(0), "RESULT"), 0);
    EXPECT_EQ(int_field(apps.get_coll(1), "RESULT"), 0);
    // node3's application alone gets the write error; the two reachable nodes succeed.
    EXPECT_EQ(int_field(apps.get_coll(2), "RESULT"), KEL_LIC_REG_REGISTRY_WRITE_ERROR);
    // What node3 could not store is not kept as its registration.
    EXPECT_EQ(text_field(apps.get_coll(2), "Status"), "Not registered (Evaluation) Error writing node registry.");
    EXPECT_EQ(apps.get_coll(2).find("RegSerial"), nullptr);
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_FAILED);
    EXPECT_EQ(manager.get_last_result(), KEL_LIC_REG_REGISTRY_WRITE_ERROR);
    // The message goes to standard output, captured above.
    EXPECT_NE(out.find("Error adding registration info into the registry.\n"), std::string::npos) << out;

    // Applications are indexed as alki - 1001, relying on the list order node1, node2, node3: 1001
    // is index 0 and 1002 is index 1.
    for (const auto& [node, alki] : {std::pair{"node1", 1001}, std::pair{"node2", 1002}}) {
        const lic_info_coll stored = on_node(shell, node, alki);
        const lic_info_coll& app = apps.get_coll(alki - 1001);
        for (const char* name : {"RegSerial", "RegDate", "RegKey", "KelVersion", "ALKI"}) {
            ASSERT_NE(stored.find(name), nullptr) << node << " " << name;
            // equal_value returns 1 when the value stored on the node matches the one the manager
            // lists.
            EXPECT_EQ(stored.find(name)->equal_value(*app.find(name)), 1) << node << " " << name;
        }
    }

    // A second run of the same manager tries node3 again instead of taking
    // it for registered.
    {
        captured_output quiet_out(1);
        captured_output quiet_err(2);
        EXPECT_EQ(manager.register_applications(), 0);
    }
    // The retry against node3 fails again, so the result and the failed run status stay as before.
    EXPECT_EQ(int_field(apps.get_coll(2), "RESULT"), KEL_LIC_REG_REGISTRY_WRITE_ERROR);
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_FAILED);
    // Clears the global prompt hook so later tests do not inherit it.
    kel_lic_set_http_proxy_prompt(nullptr, nullptr);
}

} // namespace
} // namespace kel::test
