// Registration runs end to end: the manager against a real kel-lic-server
// (HTTP and HTTPS) with real store files behind fixture hosts.
#include "manager/manager_test_support.h"

#include "support/captured_output.h"
#include "support/server_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the text whose signature is the RegKey: ALKI, KelVersion, HOSTNAME, MACAddress,
// ILKPurpose, RegSerial and RegDate joined by "|", so the field order here must match the order
// the server signs.
std::string signed_text(const lic_info_coll& app)
{
    return std::to_string(int_field(app, "ALKI")) + "|" + text_field(app, "KelVersion") + "|" +
           text_field(app, "HOSTNAME") + "|" + text_field(app, "MACAddress") + "|" +
           std::to_string(int_field(app, "ILKPurpose")) + "|" + std::to_string(int_field(app, "RegSerial")) + "|" +
           text_field(app, "RegDate");
}

// Counts non-overlapping matches: the search resumes after each match, so "aa" in "aaa" counts
// once. part must be non-empty, since an empty part matches again at the same position.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The bool selects HTTPS when true and HTTP when false; it is passed to manager_world.
class manager_run : public ::testing::TestWithParam<bool> {};

TEST_P(manager_run, five_applications_go_out_in_three_batches_and_are_stored_signed)
{
    manager_world world(GetParam());
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    recording_listener listener;
    manager.set_registration_listener(&listener);
    for (int alki = 1001; alki <= 1005; ++alki) {
        lic_info_coll app = make_app(alki);
        ASSERT_EQ(manager.add_application(app), 1);
    }
    EXPECT_EQ(manager.get_last_result(), 1);
    EXPECT_EQ(manager.get_run_status(), 0);

    // The capture lives only in the inner block, so standard output is restored before the checks
    // run.
    int result = 0;
    std::string out;
    {
        captured_output capture(1);
        result = manager.register_applications();
        out = capture.text();
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED);
    EXPECT_EQ(manager.get_last_result(), 0);
    // One stored message per application, five in all.
    EXPECT_EQ(count_of(out, "Registration information stored in the registry.\n"), 5);
    // After the five adds, the three updates carry two, two and one application, matching the
    // three batches the server logs.
    EXPECT_THAT(listener.calls(), ElementsAre("added 0", "added 1", "added 2", "added 3", "added 4", "update 0/0 1/1",
                                              "update 2/2 3/3", "update 4/4"));

    const kel_lic_host_mgr local = world.hosts().host("localhost", true);
    const lic_info_array& apps = manager.get_applications();
    ASSERT_EQ(apps.get_count(), 5);
    for (int i = 0; i < 5; ++i) {
        const lic_info_coll& app = apps.get_coll(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(int_field(app, "RESULT"), 0);
        EXPECT_EQ(text_field(app, "Status"), "Registered (Evaluation)");
        EXPECT_EQ(text_field(app, "HOSTNAME"), fixture_full_name);
        EXPECT_EQ(text_field(app, "MACAddress"), fixture_mac);
        EXPECT_EQ(int_field(app, "MACType"), KEL_LIC_MAC_PRIMARY);
        // RegKey must verify against the server's public key over the text built by signed_text.
        EXPECT_TRUE(signature_verifies(world.server().public_key_pem(), signed_text(app), text_field(app, "RegKey")));
        // Applications keep their add order, so index i holds ALKI 1001 + i.
        const lic_info_coll stored = stored_record(local, 1001 + i);
        for (const char* name : {"RegSerial", "RegDate", "RegKey", "CustName", "AppName", "KelVersion", "ALKI",
                                 "EndUserCompany", "ILKPurpose"}) {
            const lic_info* kept = stored.find(name);
            ASSERT_NE(kept, nullptr) << name;
            // equal_value returns 1 for equal values: every listed field kept in the store equals
            // the one on the application.
            EXPECT_EQ(kept->equal_value(*app.find(name)), 1) << name;
        }
        // Each key request points back to its application through REGINDEX.
        const lic_info_coll& request = manager.get_key_requests().get_coll(i);
        EXPECT_EQ(int_field(request, "REGINDEX"), i);
        EXPECT_EQ(int_field(request, "RESULT"), 0);
    }
    // The server logs each request after answering it, in no fixed order.
    std::string log = world.server().log();
    // The run can return before the server has logged its last request, so the log is polled every
    // 20 ms for up to ten seconds until three POSTs show.
    for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         count_of(log, "POST") < 3 && std::chrono::steady_clock::now() < give_up; log = world.server().log())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two batches of two records and one of a single record make the three POSTs.
    EXPECT_EQ(count_of(log, "records=2 batch=0 results=0,0"), 2) << log;
    EXPECT_EQ(count_of(log, "records=1 batch=0 results=0"), 1) << log;
    EXPECT_EQ(count_of(log, "POST"), 3) << log;
}

// With the server's public key configured, registration data are stored
// only when their RegKey verifies; forged ones count as incomplete.
TEST(manager_reg_key, only_data_signed_by_the_configured_key_are_stored)
{
    manager_world world;
    const std::filesystem::path server_key = world.dir() / "server-public.pem";
    std::ofstream(server_key) << world.server().public_key_pem();
    const std::filesystem::path other_private = world.dir() / "other.pem";
    const std::filesystem::path other_key = world.dir() / "other-public.pem";
    // A freshly generated ed25519 key pair gives a well-formed public key that did not sign the
    // server's data.
    ASSERT_EQ(run_command({"openssl", "genpkey", "-algorithm", "ed25519", "-out", other_private.string()}).exit_code,
              0);
    ASSERT_EQ(run_command({"openssl", "pkey", "-in", other_private.string(), "-pubout", "-out", other_key.string()})
                  .exit_code,
              0);

    // The key file to configure and the RESULT the single application must end with.
    struct key_case {
        std::filesystem::path key;
        int expected;
    };
    int alki = 1001;
    for (const key_case& c :
         {key_case{other_key, 15}, key_case{world.dir() / "missing.pem", 15}, key_case{server_key, 0}}) {
        SCOPED_TRACE(c.key.filename().string());
        // The setting lasts for this iteration only and is in place before the manager is built
        // and run.
        const scoped_env setting("KEL_LIC_SERVER_KEY", c.key.string());
        kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
        // A new ALKI per case keeps one case's stored record from satisfying a later case's check.
        lic_info_coll app = make_app(alki);
        manager.add_application(app);
        std::string out;
        {
            captured_output capture(1);
            // Standard error is captured only to keep it quiet; it is not checked.
            captured_output quiet(2);
            manager.register_applications();
            out = capture.text();
        }
        EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "RESULT"), c.expected);
        // A record is stored only in the case whose RESULT is 0.
        EXPECT_EQ(stored_record(world.hosts().host("localhost", true), alki).get_count() > 0, c.expected == 0);
        EXPECT_EQ(count_of(out, "Registration data not signed by the registration server\n"), c.expected == 0 ? 0 : 1);
        // Data refused here do not reach the application either.
        EXPECT_EQ(manager.get_applications().get_coll(0).find("RegKey") != nullptr, c.expected == 0);
        ++alki;
    }
}

// The key is read once per run: a key set between two runs of one manager
// holds for the second.
TEST(manager_reg_key, each_run_reads_the_configured_key_again)
{
    manager_world world;
    const std::filesystem::path server_key = world.dir() / "server-public.pem";
    std::ofstream(server_key) << world.server().public_key_pem();
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    lic_info_coll app = make_app(1001);
    manager.add_application(app);
    captured_output quiet_out(1);
    captured_output quiet_err(2);
    {
        // The inner block restores the setting before the second key is set.
        const scoped_env setting("KEL_LIC_SERVER_KEY", (world.dir() / "missing.pem").string());
        manager.register_applications();
        // The first run refuses the data, which leaves the application unregistered.
        EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "RESULT"), 15);
    }
    const scoped_env setting("KEL_LIC_SERVER_KEY", server_key.string());
    // With the application still unregistered, the second run sends it again and verifies with the
    // key read now.
    manager.register_applications();
    EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "RESULT"), 0);
    EXPECT_GT(stored_record(world.hosts().host("localhost", true), 1001).get_count(), 0);
}

// Names the two instantiations "http" and "https" after the bool parameter.
INSTANTIATE_TEST_SUITE_P(http_and_https, manager_run, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "https" : "http"; });

} // namespace
} // namespace kel::test
