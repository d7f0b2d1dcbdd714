// What a run may claim: an application is registered only with data issued
// for the purpose it asks for, stored and read back; a reply that failed or
// that answers another request never reaches a store; one application's
// record error fails that application alone.
#include "manager/manager_test_support.h"

#include "kellicextreg/lic_message_catalogue.h"
#include "support/captured_output.h"
#include "support/server_records.h"
#include "support/stub_http_server.h"
#include "transport/registration_body.h"
#include "transport/registration_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace kel::test {
namespace {

using ::testing::HasSubstr;

// result starts at -1, so a check against it fails if the run never happened.
struct run_outcome {
    int result = -1;
    std::string out;
    std::string err;
};

// Standard output and error are read before the captures end, so the outcome holds everything the
// run printed.
run_outcome run(kel_lic_reg_mgr& manager)
{
    run_outcome outcome;
    captured_output out(1);
    captured_output err(2);
    outcome.result = manager.register_applications();
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

// Polls the server log every 20 ms for up to 5 s until `at_least` POSTs appear, then returns the
// real count, so asking for one more than expected waits the full 5 s and confirms no extra
// request.
int posts(const server_process& server, int at_least)
{
    std::string log = server.log();
    auto count = [&] {
        int n = 0;
        // The search resumes just past each match; 4 is the length of "POST".
        for (auto at = log.find("POST"); at != std::string::npos; at = log.find("POST", at + 4))
            ++n;
        return n;
    };
    // The server logs a request after answering it.
    for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         count() < at_least && std::chrono::steady_clock::now() < give_up; log = server.log())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return count();
}

// True when the record the local fixture store holds for `alki` carries a
// RegKey the server signed for this host and the stored purpose.
bool stored_verifies(manager_world& world, int alki)
{
    // Rebuilds the signed message from the stored record, the fixture name and MAC; false when no
    // message can be built or no RegKey is stored.
    const lic_info_coll stored = stored_record(world.hosts().host("localhost", true), alki);
    const auto message = transport::registration_message_of(stored, fixture_full_name, fixture_mac);
    std::string reg_key;
    return message && lic_info_get_string(stored, "RegKey", reg_key) != 0 &&
           signature_verifies(world.server().public_key_pem(), *message, reg_key);
}

// Puts the application into a fresh manager, as an installer's call would.
std::unique_ptr<kel_lic_reg_mgr> manager_with(int alki, int purpose)
{
    // A function-interface manager using the local method, so records go to the fixture's local
    // store.
    auto manager = std::make_unique<kel_lic_reg_mgr>(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    lic_info_coll app = make_app(alki, "R25", purpose);
    manager->add_application(app);
    return manager;
}

// Registers ALKI 1001 for `purpose` through the real server.
void register_first(manager_world& world, int purpose)
{
    // A manager of its own, so the manager the caller makes next starts without this run's state.
    auto manager = manager_with(1001, purpose);
    ASSERT_EQ(run(*manager).result, 1);
    ASSERT_TRUE(stored_verifies(world, 1001));
}

// A relay in front of the real server that rewrites each returned record.
class rewriting_relay {
public:
    // stub_ is declared before url_ and so built first, which makes stub_.url() valid here; url_
    // points the client at the relay for the relay's lifetime.
    rewriting_relay(const std::string& server_url, std::function<void(lic_info_coll&)> rewrite)
        : url_("ILK_HTTP_SERVER_URL", stub_.url())
    {
        stub_.respond_with([server_url, rewrite](const std::string& request) {
            // The body starts after the blank line that ends the HTTP headers.
            const std::string body = request.substr(request.find("\r\n\r\n") + 4);
            const http_answer answer = curl_post(server_url, body);
            lic_info_coll reply = parse_reply(answer.body);
            lic_info* data = reply.find("Data");
            // Only the records inside Data are rewritten; top-level reply fields stay as the real
            // server sent them.
            for (int i = 0; data != nullptr && i < data->get_array().get_count(); ++i)
                rewrite(data->get_array().get_coll(i));
            return http_response(200, transport::encode_reply_body(reply));
        });
    }

private:
    stub_http_server stub_;
    scoped_env url_;
};

std::string purpose_text(int purpose)
{
    KELUString name;
    // The catalogue message number is 100 plus the purpose: purpose 2 reads message 102.
    lic_message_catalogue::get_message(100 + purpose, name);
    return name.narrow();
}

TEST(registration_state, each_purpose_registers_and_verifies)
{
    // Each purpose runs in a fresh world, so no earlier registration is held.
    for (int purpose : {0, 1, 2}) {
        SCOPED_TRACE(purpose);
        manager_world world;
        auto manager = manager_with(1001, purpose);
        EXPECT_EQ(run(*manager).result, 1);
        const lic_info_coll& app = manager->get_applications().get_coll(0);
        EXPECT_EQ(text_field(app, "Status"), "Registered (" + purpose_text(purpose) + ")");
        EXPECT_EQ(int_field(stored_record(world.hosts().host("localhost", true), 1001), "ILKPurpose"), purpose);
        EXPECT_TRUE(stored_verifies(world, 1001));
    }
}

// Asking again for another purpose: the application shows what it holds,
// asks for the new purpose, and takes it only once it is stored.
TEST(registration_state, another_purpose_is_requested_and_stored)
{
    struct purpose_case {
        const char* name;
        int held;
        int wanted;
        bool through_upgrade; ///< upgrade_purpose rather than the caller's ILKPurpose
    };
    const purpose_case cases[] = {
        {"production asked again as temporary", 2, 0, false},
        {"evaluation asked again as production", 1, 2, false},
        {"evaluation upgraded to production", 1, 2, true},
    };
    for (const purpose_case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_world world;
        register_first(world, c.held);
        // With through_upgrade the manager starts at the held purpose and upgrade_purpose asks for
        // the new one; otherwise the new purpose is asked for directly.
        auto manager = manager_with(1001, c.through_upgrade ? c.held : c.wanted);
        if (c.through_upgrade)
            manager->upgrade_purpose(0, static_cast<kel_lic_reg_purpose>(c.wanted));
        const lic_info_coll& app = manager->get_applications().get_coll(0);
        // Before the run the application shows what it holds and keeps the wish in PurposeUpgrade.
        EXPECT_EQ(int_field(app, "ILKPurpose"), c.held);
        EXPECT_EQ(int_field(app, "PurposeUpgrade"), c.wanted);
        EXPECT_EQ(text_field(app, "Status"), "Registered (" + purpose_text(c.held) + ")");

        EXPECT_EQ(run(*manager).result, 1);
        // Two POSTs in all: register_first's and this run's.
        EXPECT_EQ(posts(world.server(), 2), 2);
        EXPECT_EQ(int_field(app, "ILKPurpose"), c.wanted);
        // After storing, PurposeUpgrade is absent or NONE; the default covers the absent case.
        EXPECT_EQ(int_field(app, "PurposeUpgrade", KEL_LIC_PURPOSE_NONE), KEL_LIC_PURPOSE_NONE);
        EXPECT_EQ(text_field(app, "Status"), "Registered (" + purpose_text(c.wanted) + ")");
        EXPECT_EQ(int_field(stored_record(world.hosts().host("localhost", true), 1001), "ILKPurpose"), c.wanted);
        EXPECT_TRUE(stored_verifies(world, 1001));

        // Done now: a third run of the same wish sends nothing.
        auto again = manager_with(1001, c.wanted);
        EXPECT_EQ(run(*again).result, 1);
        // Waits the full 5 s for a third POST that must not come.
        EXPECT_EQ(posts(world.server(), 3), 2);
    }
}

// An upgrade that fails leaves the held registration, says so, and stays
// pending: the next run asks again.
TEST(registration_state, failed_or_refused_upgrade_keeps_what_is_held)
{
    struct failure_case {
        const char* name;
        int code;
        // Sets up the failure for the run; a relay it returns is kept alive only while the run
        // happens.
        std::function<std::optional<rewriting_relay>(manager_world&, kel_lic_reg_mgr&)> fail;
    };
    const failure_case cases[] = {
        {"no connection", KEL_LIC_REG_CONNECT_ERROR,
         [](manager_world&, kel_lic_reg_mgr& m) {
             m.force_err(KEL_LIC_REG_CONNECT_ERROR, true);
             return std::optional<rewriting_relay>();
         }},
        {"server failure with data in the reply", KEL_LIC_REG_GILT_FAILED,
         [](manager_world& w, kel_lic_reg_mgr&) {
             // Every returned record's RESULT becomes 31 while the reply's top-level RESULT stays
             // as the server sent it.
             return std::optional<rewriting_relay>(std::in_place, w.server().url(),
                                                   [](lic_info_coll& r) { lic_info_put_integer(r, "RESULT", 31); });
         }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_world world;
        register_first(world, 1);
        const lic_info_coll before = stored_record(world.hosts().host("localhost", true), 1001);
        auto manager = manager_with(1001, 1);
        manager->upgrade_purpose(0, KEL_LIC_PURPOSE_PRODUCTION);
        const lic_info_coll& app = manager->get_applications().get_coll(0);
        {
            // The relay is destroyed at the end of this block, restoring the server URL so the
            // retry reaches the real server.
            auto failing = c.fail(world, *manager);
            const run_outcome outcome = run(*manager);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("stored in the registry")));
        }
        KELUString message;
        kel_lic_reg_mgr::get_result_message(c.code, message);
        EXPECT_EQ(int_field(app, "RESULT"), c.code);
        // The held purpose stays in the status, followed by the failure's message.
        EXPECT_EQ(text_field(app, "Status"), "Registered (" + purpose_text(1) + ") " + message.narrow());
        EXPECT_EQ(int_field(app, "ILKPurpose"), 1);
        EXPECT_EQ(int_field(app, "PurposeUpgrade"), 2);
        const lic_info_coll after = stored_record(world.hosts().host("localhost", true), 1001);
        EXPECT_EQ(int_field(after, "ILKPurpose"), 1);
        // An unchanged RegKey shows the store was not touched.
        EXPECT_EQ(text_field(after, "RegKey"), text_field(before, "RegKey"));
        EXPECT_TRUE(stored_verifies(world, 1001));

        // Clears the forced connection error, so the retry of the pending upgrade goes through.
        manager->force_err(KEL_LIC_REG_CONNECT_ERROR, false);
        EXPECT_EQ(run(*manager).result, 1);
        EXPECT_EQ(int_field(app, "ILKPurpose"), 2);
        EXPECT_EQ(int_field(stored_record(world.hosts().host("localhost", true), 1001), "ILKPurpose"), 2);
        EXPECT_TRUE(stored_verifies(world, 1001));
        EXPECT_EQ(manager->get_run_status(), KEL_LIC_RUN_SUCCEEDED);
    }
}

// Returned records that do not answer their request are refused with 15;
// nothing is written anywhere, and the host written is never the reply's.
TEST(registration_state, replies_that_answer_another_request_are_refused)
{
    struct foreign_case {
        const char* field;
        std::function<void(lic_info_coll&)> rewrite;
    };
    // Each rewrite changes one identifying field in every returned record.
    const foreign_case cases[] = {
        {"HOSTNAME", [](lic_info_coll& r) { lic_info_put_wstring(r, "HOSTNAME", u"other.corp.example"); }},
        {"ALKI", [](lic_info_coll& r) { lic_info_put_integer(r, "ALKI", 1002); }},
        {"MACAddress", [](lic_info_coll& r) { lic_info_put_string(r, "MACAddress", "02:00:00:00:00:99"); }},
    };
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.field);
        manager_world world;
        rewriting_relay relay(world.server().url(), c.rewrite);
        auto manager = std::make_unique<kel_lic_reg_mgr>(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
        lic_info_coll app = make_app(1001);
        app.set_wstring("HOSTNAME", u"node1");
        manager->add_application(app);
        const run_outcome outcome = run(*manager);
        EXPECT_EQ(outcome.result, 0);
        // The error output names the field that differs.
        EXPECT_THAT(outcome.err, HasSubstr(std::string("its ") + c.field + " differs"));
        const lic_info_coll& listed = manager->get_applications().get_coll(0);
        EXPECT_EQ(int_field(listed, "RESULT"), KEL_LIC_REG_INCOMPLETE_DATA);
        // The listed application keeps the host it asked for, not the reply's.
        EXPECT_EQ(text_field(listed, "HOSTNAME"), "node1");
        EXPECT_EQ(listed.find("RegKey"), nullptr);
        // Neither the requested node, nor the host the reply names, nor the local store holds a
        // record.
        for (const char* node : {"node1", "other.corp.example"})
            EXPECT_EQ(stored_record(world.hosts().host(node, false), 1001).get_count(), 0) << node;
        EXPECT_EQ(stored_record(world.hosts().host("localhost", true), 1001).get_count(), 0);
    }
}

TEST(registration_state, a_record_the_server_refuses_leaves_the_other_of_its_batch_stored)
{
    manager_world world;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    // Both go in one batch; the server refuses ALKI 999.
    for (int alki : {999, 1001}) {
        lic_info_coll app = make_app(alki);
        manager.add_application(app);
    }
    EXPECT_EQ(run(manager).result, 0);
    // The refused record fails its application alone; the other of the batch ends with 0 and is
    // stored and verifies.
    EXPECT_EQ(int_field(manager.get_applications().get_coll(0), "RESULT"), KEL_LIC_REG_INVALID_ALKI);
    EXPECT_EQ(int_field(manager.get_applications().get_coll(1), "RESULT"), 0);
    EXPECT_EQ(stored_record(world.hosts().host("localhost", true), 999).get_count(), 0);
    EXPECT_TRUE(stored_verifies(world, 1001));
}

// A record error while storing on one node fails that application; the
// other of its batch and the later batches are stored, the run ends as
// usual and the report names the failure.
TEST(registration_state, a_record_error_on_one_node_fails_only_its_application)
{
    manager_world world;
    // node1's store fails when the written record is read back.
    world.hosts().break_read_back("node1");
    recording_listener listener;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
    manager.set_registration_listener(&listener);
    // One application per node, all with ALKI 1001, each stored on its own node.
    for (const char16_t* node : {u"node1", u"node2", u"node3", u"node4"}) {
        lic_info_coll app = make_app(1001);
        app.set_wstring("HOSTNAME", node);
        manager.add_application(app);
    }
    {
        captured_output out(1);
        captured_output err(2);
        manager.register_applications_asynchronously();
        // Waits for the listener's end notification; the captures stay open until the asynchronous
        // run is over.
        ASSERT_TRUE(listener.wait_for_end());
        EXPECT_THAT(err.text(), HasSubstr("record error 23"));
    }
    const lic_info_array& apps = manager.get_applications();
    EXPECT_EQ(int_field(apps.get_coll(0), "RESULT"), KEL_LIC_REG_REGISTRY_WRITE_ERROR);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(int_field(apps.get_coll(i), "RESULT"), 0) << i;
    for (const char* node : {"node2", "node3", "node4"})
        EXPECT_EQ(int_field(stored_record(world.hosts().host(node, false), 1001), "ALKI"), 1001) << node;
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_FAILED);
    // A single registration error, naming node1.
    ASSERT_EQ(manager.get_registration_errors().get_count(), 1);
    EXPECT_EQ(text_field(manager.get_registration_errors().get_coll(0), "HOSTNAME"), "node1");
    EXPECT_EQ(listener.calls().back(), "end 13 3");
}

} // namespace
} // namespace kel::test
