// Application lists and selection: what enters the list, with which
// GUIINDEX, what is selected, what the listener hears, and what hosts'
// stores contribute. No server is needed.
#include "manager/manager_test_support.h"

#include "support/captured_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<int> selection_of(const kel_lic_reg_mgr& manager)
{
    std::vector<int> out;
    const lic_info_array& selection = manager.get_selection();
    for (int i = 0; i < selection.get_count(); ++i)
        out.push_back(selection.get_logical(i));
    return out;
}

lic_info_array logicals(std::initializer_list<int> values)
{
    lic_info_array out;
    for (int v : values)
        out.add_logical(v);
    return out;
}

// A record as a host keeps it, with registration data when `registered`.
lic_info_coll stored_app(int alki, const char* version, bool registered)
{
    lic_info_coll record;
    record.add_wstring("CustName", u"Kernel Customer");
    record.add_wstring("AppName", u"Stored Modeller");
    record.add_string("KelVersion", version);
    record.add_integer("ALKI", alki);
    record.add_wstring("EndUserCompany", u"End User GmbH");
    record.add_integer("ILKPurpose", 2);
    if (registered) {
        record.add_integer("RegSerial", 77);
        record.add_string("RegDate", "2026/12/01");
        record.add_string("RegKey", "c2lnbmF0dXJl");
    }
    return record;
}

class manager_lists : public ::testing::Test {
protected:
    manager_lists() { manager.set_registration_listener(&listener); }

    void add(int alki, int expected = 1)
    {
        lic_info_coll app = make_app(alki);
        EXPECT_EQ(manager.add_application(app), expected);
        EXPECT_EQ(app.find("GUIINDEX"), nullptr); // the caller's record gets none
    }
    kel_lic_host_mgr local() { return hosts.host("localhost", true); }

    temp_dir dir;
    fixture_hosts hosts{dir.path()};
    recording_listener listener;
    kel_lic_reg_mgr manager{KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_LOCAL};
};

TEST_F(manager_lists, every_append_numbers_and_selects_all_again)
{
    add(1001);
    add(1002);
    EXPECT_EQ(manager.set_selection(logicals({0, 0})), 1);
    EXPECT_THAT(selection_of(manager), ElementsAre(0, 0));
    EXPECT_EQ(manager.set_selection(logicals({1})), 1); // length of the current selection, not the argument's
    add(1003);
    EXPECT_THAT(selection_of(manager), ElementsAre(1, 1, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(int_field(manager.get_applications().get_coll(i), "GUIINDEX"), i);
    EXPECT_THAT(listener.calls(), ElementsAre("added 0", "added 1", "added 2"));

    // An empty host list empties the applications but keeps the selection,
    // which then has the wrong length until the next append.
    lic_info_array no_hosts;
    manager.set_hosts(no_hosts);
    EXPECT_EQ(manager.fetch_hosts_apps(), 1);
    EXPECT_EQ(manager.get_applications().get_count(), 0);
    EXPECT_EQ(selection_of(manager).size(), 3u);
    EXPECT_EQ(manager.set_selection(lic_info_array()), 0);
    add(1001);
    EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "GUIINDEX"), 0);
    EXPECT_EQ(manager.set_selection(logicals({0})), 1);
}

TEST_F(manager_lists, refused_and_ignored_inputs_change_nothing)
{
    lic_info_coll no_alki = make_app(1001);
    lic_info_coll copy;
    for (int i = 0; i < no_alki.get_count(); ++i)
        if (std::string(no_alki.get(i)->get_name()) != "ALKI")
            copy.add(no_alki.get(i));
    EXPECT_EQ(manager.add_application(copy), 0);
    EXPECT_EQ(manager.get_applications().get_count(), 0);

    add(1001);
    add(1002);
    EXPECT_EQ(manager.upgrade_purpose(-1, KEL_LIC_PURPOSE_PRODUCTION), 0);
    EXPECT_EQ(manager.upgrade_purpose(2, KEL_LIC_PURPOSE_PRODUCTION), 0);
    EXPECT_EQ(manager.upgrade_purpose(1, KEL_LIC_PURPOSE_PRODUCTION), 0);
    EXPECT_THAT(listener.calls(), ElementsAre("added 0", "added 1", "update 1/-"));
    EXPECT_EQ(int_field(manager.get_applications().get_coll(1), "PurposeUpgrade"), 2);
    EXPECT_EQ(manager.fetch_local_host_app(4242), 0);
    EXPECT_EQ(manager.get_applications().get_count(), 2);
    EXPECT_EQ(listener.calls().size(), 3u);

    // Nothing selected: nothing is queued or sent, and the run succeeds.
    EXPECT_EQ(manager.set_selection(logicals({0, 0})), 1);
    EXPECT_EQ(manager.register_applications(), 1);
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED);
    EXPECT_EQ(manager.get_key_requests().get_count(), 0);
}

TEST_F(manager_lists, stored_records_are_listed_and_their_registration_data_taken)
{
    ASSERT_EQ(local().add_application_lic_info(1001, stored_app(1001, "R25", true)), 1);
    ASSERT_EQ(local().add_application_lic_info(1002, stored_app(1002, "R24", false)), 1);

    EXPECT_EQ(manager.fetch_hosts_apps(), 1);
    EXPECT_THAT(listener.calls(), ElementsAre("cleared", "added 0 1"));
    const lic_info_coll& first = manager.get_applications().get_coll(0);
    EXPECT_EQ(text_field(first, "Status"), "Registered (Production)");
    EXPECT_EQ(text_field(first, "HOSTNAME"), fixture_full_name);
    EXPECT_EQ(text_field(manager.get_applications().get_coll(1), "Status"), "Not registered (Production)");

    EXPECT_EQ(manager.fetch_local_host_app(1002), 1);
    EXPECT_EQ(manager.get_applications().get_count(), 3);

    // Registration data are taken over only for the same version.
    for (const auto& [version, taken] : {std::pair{"R25", true}, std::pair{"R24", false}}) {
        lic_info_coll app = make_app(1001, version);
        manager.set_application(app);
        EXPECT_EQ(app.find("RegKey") != nullptr, taken) << version;
    }
    // A registered application needs nothing, unless another purpose is wanted.
    lic_info_coll app = make_app(1001, "R25", KEL_LIC_PURPOSE_PRODUCTION);
    manager.set_application(app);
    EXPECT_EQ(manager.register_applications(), 1);
    EXPECT_EQ(manager.get_key_requests().get_count(), 0);
    manager.upgrade_purpose(0, KEL_LIC_PURPOSE_TEMPORARY);
    manager.authorize_network_access(0);
    captured_output quiet(1);
    EXPECT_EQ(manager.register_applications(), 0);
    ASSERT_EQ(manager.get_key_requests().get_count(), 1);
    EXPECT_EQ(int_field(manager.get_key_requests().get_coll(0), "ILKPurpose"), KEL_LIC_PURPOSE_TEMPORARY);
    // Until new data are stored, the application holds the production data.
    EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "ILKPurpose"), KEL_LIC_PURPOSE_PRODUCTION);

    EXPECT_EQ(manager.unregister_application(1001), 1);
    EXPECT_EQ(stored_record(local(), 1001).get_count(), 0);
    EXPECT_EQ(manager.unregister_application(1001), 0);
}

// Network nodes read side by side are still listed and announced in host
// order, one announcement per host, an empty one for a node without records.
TEST(manager_node_lists, slow_nodes_are_listed_in_host_order)
{
    temp_dir dir;
    fixture_hosts hosts(dir.path(), std::chrono::milliseconds(50));
    recording_listener listener;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
    manager.set_registration_listener(&listener);
    lic_info_array nodes;
    std::vector<std::string> expected{"cleared"};
    int listed = 0;
    for (int n = 0; n < 12; ++n) {
        const std::string name = "node" + std::to_string(n);
        lic_info_coll node;
        node.add_wstring("HOSTNAME", KELUString(name.c_str()).wide());
        nodes.add(node);
        if (n % 4 == 3) {
            expected.push_back("added");
            continue;
        }
        ASSERT_EQ(hosts.host(name, false).add_application_lic_info(1000 + n, stored_app(1000 + n, "R25", false)), 1);
        expected.push_back("added " + std::to_string(listed++));
    }
    manager.set_hosts(nodes);
    EXPECT_EQ(manager.fetch_hosts_apps(), 1);
    EXPECT_EQ(listener.calls(), expected);
    const lic_info_array& apps = manager.get_applications();
    ASSERT_EQ(apps.get_count(), listed);
    for (int i = 0, n = 0; i < listed; ++n) {
        if (n % 4 != 3) {
            EXPECT_EQ(int_field(apps.get_coll(i++), "ALKI"), 1000 + n);
        }
    }

    // The local machine's records stay within reach of a node manager.
    ASSERT_EQ(hosts.host("localhost", true).add_application_lic_info(1099, stored_app(1099, "R25", false)), 1);
    EXPECT_EQ(manager.fetch_local_host_app(1099), 1);
    EXPECT_EQ(int_field(manager.get_applications().get_coll(listed), "ALKI"), 1099);
}

} // namespace
} // namespace kel::test
