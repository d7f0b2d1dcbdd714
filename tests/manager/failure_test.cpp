// Runs that fail: the result code each path gives every request, what the
// run prints, what it stores (nothing), and the reports it leaves.
#include "manager/manager_test_support.h"

#include "support/captured_output.h"
#include "support/stub_http_server.h"
#include "transport/registration_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An ALKI and KelVersion pair, handed to make_app.
struct app_id {
    int alki;
    const char* version;
};

// The result list and the status list are indexed like the manager's application list and are
// filled only after the run.
struct run_outcome {
    int result = -1;
    std::string out;
    std::string err;
    std::vector<int> results;
    std::vector<std::string> statuses;
};

// The captures live in their own block so that both streams are read before the application list
// is walked.
run_outcome run(kel_lic_reg_mgr& manager)
{
    run_outcome outcome;
    {
        captured_output out(1);
        captured_output err(2);
        outcome.result = manager.register_applications();
        outcome.out = out.text();
        outcome.err = err.text();
    }
    const lic_info_array& apps = manager.get_applications();
    for (int i = 0; i < apps.get_count(); ++i) {
        // int_field yields -999 when an application has no RESULT, so an application the run never
        // reached shows up as -999.
        outcome.results.push_back(int_field(apps.get_coll(i), "RESULT"));
        outcome.statuses.push_back(text_field(apps.get_coll(i), "Status"));
    }
    return outcome;
}

// A failed ASSERT here returns only from this helper, not from the calling test.
void add_apps(kel_lic_reg_mgr& manager, const std::vector<app_id>& apps)
{
    for (const app_id& id : apps) {
        lic_info_coll app = make_app(id.alki, id.version);
        ASSERT_EQ(manager.add_application(app), 1);
    }
}

// Counts non-overlapping occurrences, resuming the search after each match; for example, "aaaa"
// contains "aa" 2 times.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// prepare runs after the applications are added and before the run. expected holds one code per
// application, and its last entry is also the expected last result.
struct failure_case {
    const char* name;
    std::vector<app_id> apps;
    std::function<void(kel_lic_reg_mgr&)> prepare;
    std::vector<int> expected;
    int access_lines = 0; ///< "Internet access not authorized" lines
    int posts = 0;        ///< requests the server saw
};

// Every ALKI and version here is offered by five_product_catalogue.
const std::vector<app_id> three_known = {{1001, "R25"}, {1002, "R25"}, {1003, "R24"}};

// Every path against the real server; nothing is stored by any of them.
TEST(manager_failures, each_path_gives_every_request_its_code)
{
    // The forced connection and corrupt-data cases still expect two POSTs at the server, while
    // both access-refusal paths expect none and print the access line twice.
    const std::vector<failure_case> cases = {
        {"unknown ALKI and version not offered",
         {{999, "R25"}, {1001, "R26"}},
         [](kel_lic_reg_mgr&) {},
         {35, 36},
         0,
         1},
        {"forced connection error",
         three_known,
         [](kel_lic_reg_mgr& m) { m.force_err(KEL_LIC_REG_CONNECT_ERROR, true); },
         {14, 14, 14},
         0,
         2},
        {"forced corrupt data",
         three_known,
         [](kel_lic_reg_mgr& m) { m.force_err(KEL_LIC_REG_CORRUPT_DATA, true); },
         {30, 30, 30},
         0,
         2},
        {"forced access denied",
         three_known,
         [](kel_lic_reg_mgr& m) { m.force_err(KEL_LIC_REG_ACCESS_DENIED, true); },
         {40, 40, 40},
         2,
         0},
        {"network access refused",
         three_known,
         [](kel_lic_reg_mgr& m) { m.authorize_network_access(0); },
         {40, 40, 40},
         2,
         0},
    };
    // A fresh world per case gives each case an empty server log and empty stores.
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_world world;
        kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
        add_apps(manager, c.apps);
        c.prepare(manager);
        const run_outcome outcome = run(manager);

        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.results, c.expected);
        EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_FAILED);
        EXPECT_EQ(manager.get_last_result(), c.expected.back());
        EXPECT_EQ(count_of(outcome.out, "Internet access not authorized\n"), c.access_lines);
        EXPECT_THAT(outcome.out, Not(HasSubstr("stored in the registry")));
        // One registration error is expected per application.
        EXPECT_EQ(manager.get_registration_errors().get_count(), static_cast<int>(c.apps.size()));
        for (std::size_t i = 0; i < c.apps.size(); ++i) {
            KELUString message;
            kel_lic_reg_mgr::get_result_message(c.expected[i], message);
            // The status joins "Not registered (Evaluation) " with the text of that application's
            // result code.
            EXPECT_EQ(outcome.statuses[i], std::string("Not registered (Evaluation) ") + message.narrow());
            EXPECT_EQ(stored_record(world.hosts().host("localhost", true), c.apps[i].alki).get_count(), 0);
        }
        // The server logs a request after answering it, in no fixed order.
        std::string log = world.server().log();
        // Polls every 20 ms for up to 10 s until the expected number of POSTs appears. A case
        // expecting 0 meets the condition at once and does not wait.
        for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             count_of(log, "POST") < c.posts && std::chrono::steady_clock::now() < give_up; log = world.server().log())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // On a mismatch, the full log is printed with the failure.
        EXPECT_EQ(count_of(log, "POST"), c.posts) << log;
    }
}

// Clearing the connection-error force restores a normal run, and forcing INCOMPLETE_DATA has no
// effect: the application gets RESULT 0 and the run succeeds.
TEST(manager_failures, forcing_is_switched_off_again_and_ignores_other_codes)
{
    manager_world world;
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    add_apps(manager, {{1001, "R25"}});
    manager.force_err(KEL_LIC_REG_CONNECT_ERROR, true);
    EXPECT_EQ(run(manager).results, std::vector<int>{14});
    manager.force_err(KEL_LIC_REG_CONNECT_ERROR, false);
    manager.force_err(KEL_LIC_REG_INCOMPLETE_DATA, true);
    const run_outcome outcome = run(manager);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.results, std::vector<int>{0});
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED);
}

TEST(manager_failures, server_down_gives_14)
{
    manager_world world;
    // With the server stopped, every application gets 14, and the connection failure 12029 is
    // reported twice on standard error.
    world.server().stop();
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    add_apps(manager, three_known);
    const run_outcome outcome = run(manager);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.results, (std::vector<int>{14, 14, 14}));
    EXPECT_EQ(outcome.statuses[0], "Not registered (Evaluation) Error connecting to registration server.");
    EXPECT_EQ(count_of(outcome.err, "HttpSendRequest failed (12029)\n"), 2) << outcome.err;
    EXPECT_EQ(manager.get_last_result(), 14);
}

// The batch RESULT is added only when given. When a record result is given, Data holds one
// returned record for ALKI 1001, R25, at GUIINDEX 0 and REGINDEX 0, with that RESULT but no
// registration data.
lic_info_coll reply_with(std::optional<int> batch_result, std::optional<int> record_result)
{
    lic_info_coll reply;
    if (batch_result)
        reply.add_integer("RESULT", *batch_result);
    if (record_result) {
        lic_info_coll returned;
        returned.add_integer("GUIINDEX", 0);
        returned.add_integer("REGINDEX", 0);
        returned.add_string("KelVersion", "R25");
        returned.add_integer("ALKI", 1001);
        returned.add_integer("RESULT", *record_result);
        lic_info_array data;
        data.add(returned);
        reply.add_array("Data", data);
    }
    return reply;
}

// Replies the reference server never gives, from a scripted server.
TEST(manager_failures, odd_replies_give_the_batch_its_code)
{
    struct reply_case {
        const char* name;
        std::string body;
        int expected;
        // True when the run must print "Incomplete data received from server" exactly once.
        bool incomplete_line;
    };
    // A batch RESULT without Data, such as 30, passes through unchanged, and so does a batch 35
    // that arrives with Data. A RESULT of 0 without Data, or an unmarked body, gives 14. A
    // returned record without registration data gives 15, and a record's own 31 is kept.
    const std::vector<reply_case> cases = {
        {"batch RESULT 30", transport::encode_reply_body(reply_with(30, std::nullopt)), 30, false},
        {"RESULT 0 without Data", transport::encode_reply_body(reply_with(0, std::nullopt)), 14, false},
        {"Data with batch RESULT 35", transport::encode_reply_body(reply_with(35, 0)), 35, false},
        {"returned record without registration data", transport::encode_reply_body(reply_with(0, 0)), 15, true},
        {"returned record with its own 31", transport::encode_reply_body(reply_with(0, 31)), 31, true},
        {"no marker", "registration service\n", 14, false},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_world world;
        stub_http_server stub(http_response(200, c.body));
        const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
        kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
        add_apps(manager, {{1001, "R25"}});
        const run_outcome outcome = run(manager);
        EXPECT_EQ(outcome.results, std::vector<int>{c.expected});
        // The key request gets the same code as the application.
        EXPECT_EQ(int_field(manager.get_key_requests().get_coll(0), "RESULT"), c.expected);
        EXPECT_EQ(count_of(outcome.out, "Incomplete data received from server\n"), c.incomplete_line ? 1 : 0);
        EXPECT_EQ(stored_record(world.hosts().host("localhost", true), 1001).get_count(), 0);
        EXPECT_EQ(stub.requests().size(), 1u);
    }
}

// Returned records find their application by GUIINDEX and their request by
// REGINDEX, each on its own.
TEST(manager_failures, returned_record_beyond_the_list_updates_only_its_request)
{
    manager_world world;
    // The returned record is copied out, its GUIINDEX is moved to 7, past the single-application
    // list, and Data is replaced with an array holding only that copy. REGINDEX stays 0.
    lic_info_coll reply = reply_with(0, 31);
    lic_info_array data;
    lic_info_coll returned = reply.find("Data")->get_array().get_coll(0);
    returned.set_integer("GUIINDEX", 7);
    data.add(returned);
    reply.set_array("Data", data);
    stub_http_server stub(http_response(200, transport::encode_reply_body(reply)));
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    add_apps(manager, {{1001, "R25"}});
    const run_outcome outcome = run(manager);
    // -999 is int_field's default: the application's RESULT was never written, while request 0
    // still received 31.
    EXPECT_EQ(outcome.results, std::vector<int>{-999}); // the application was not reached
    EXPECT_EQ(outcome.statuses, std::vector<std::string>{"Not registered (Evaluation)"});
    EXPECT_EQ(int_field(manager.get_key_requests().get_coll(0), "RESULT"), 31);
    EXPECT_EQ(manager.get_last_result(), 31);
}

} // namespace
} // namespace kel::test
