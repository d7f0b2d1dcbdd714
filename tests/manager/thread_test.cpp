// Asynchronous runs: the worker, its stop, its end, a run started from the
// end of the last one, and a manager destroyed while its worker runs.
#include "manager/manager_test_support.h"

#include "support/captured_output.h"
#include "support/stub_http_server.h"
#include "transport/registration_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace kel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

void add_known_apps(kel_lic_reg_mgr& manager, int count)
{
    for (int i = 0; i < count; ++i) {
        lic_info_coll app = make_app(1001 + i % 5);
        ASSERT_EQ(manager.add_application(app), 1);
    }
}

class manager_threads : public ::testing::Test {
protected:
    manager_world world;
    recording_listener listener;
    kel_lic_reg_mgr manager{KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_LOCAL};
};

TEST_F(manager_threads, asynchronous_run_ends_once_with_its_outcome)
{
    manager.set_registration_listener(&listener);
    lic_info_coll first = make_app(1001);
    ASSERT_EQ(manager.set_application(first), 1);
    add_known_apps(manager, 2);
    EXPECT_EQ(manager.stop_applications_registration(), 1); // idle: nothing to stop

    EXPECT_EQ(manager.register_applications_asynchronously(), 0);
    ASSERT_TRUE(listener.wait_for_end());
    EXPECT_THAT(listener.calls(),
                ElementsAre("cleared", "added 0", "added 1", "added 2", "update 0/0 1/1", "update 2/2", "end 0 4"));
    EXPECT_FALSE(manager.is_running());
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED);

    // A synchronous run never ends with onRegistrationEnd (nor, with every
    // application registered, sends anything).
    const std::size_t heard = listener.calls().size();
    EXPECT_EQ(manager.register_applications(), 1);
    EXPECT_EQ(listener.calls().size(), heard);
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED);
}

// One batch at a time: with more in flight, later batches may already be
// on their way when batch 1 is reported (registration_run_test covers that).
TEST_F(manager_threads, stop_from_the_listener_leaves_later_batches_unsent)
{
    const scoped_env one_at_a_time("KEL_LIC_PARALLEL_BATCHES", "1");
    manager.set_registration_listener(&listener);
    add_known_apps(manager, 5);
    int second_start = -1;
    listener.on_update = [&](int updates) {
        if (updates != 1)
            return;
        // Batch 1 of 3 is being reported: the run is still in progress.
        EXPECT_TRUE(manager.is_running());
        manager.stop_applications_registration();
        second_start = manager.register_applications_asynchronously();
    };
    manager.register_applications_asynchronously();
    ASSERT_TRUE(listener.wait_for_end());

    EXPECT_EQ(second_start, 0);
    EXPECT_THAT(listener.calls(),
                ElementsAre("added 0", "added 1", "added 2", "added 3", "added 4", "update 0/0 1/1", "end 1 2"));
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_STOPPED);
    const lic_info_array& requests = manager.get_key_requests();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int_field(requests.get_coll(i), "RESULT"), i < 2 ? 0 : 1) << i;
    EXPECT_EQ(manager.get_registration_errors().get_count(), 3);
    for (int alki = 1001; alki <= 1005; ++alki)
        EXPECT_EQ(stored_record(world.hosts().host("localhost", true), alki).get_count() > 0, alki <= 1002) << alki;
    const std::string log = world.server().log_with("POST");
    EXPECT_EQ(log.find("POST"), log.rfind("POST")) << log;
}

// The stop comes while the server holds its answer to batch 1 of 3: that
// batch completes, the other two are never sent.
TEST_F(manager_threads, stop_during_an_exchange_lets_that_batch_complete)
{
    lic_info_coll corrupt;
    corrupt.add_integer("RESULT", 30);
    stub_http_server stub(http_response(200, transport::encode_reply_body(corrupt)));
    stub.hold(true);
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
    manager.set_registration_listener(&listener);
    add_known_apps(manager, 5);
    manager.register_applications_asynchronously();
    for (const auto give_up = std::chrono::steady_clock::now() + 60s;
         stub.requests().empty() && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(manager.stop_applications_registration(), 1);
    stub.hold(false);
    ASSERT_TRUE(listener.wait_for_end());

    EXPECT_EQ(listener.calls().back(), "end 1 2");
    EXPECT_EQ(stub.requests().size(), 1u);
    const lic_info_array& requests = manager.get_key_requests();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(int_field(requests.get_coll(i), "RESULT"), i < 2 ? 30 : 1) << i;
}

TEST_F(manager_threads, next_run_started_from_the_end_of_the_last)
{
    manager.set_registration_listener(&listener);
    add_known_apps(manager, 1);
    manager.force_err(KEL_LIC_REG_CONNECT_ERROR, true); // every run has work: nothing gets registered
    int restarts = 0;
    listener.on_end = [&] {
        if (restarts++ == 0)
            manager.register_applications_asynchronously();
    };
    manager.register_applications_asynchronously();
    ASSERT_TRUE(listener.wait_for_end(2));
    EXPECT_THAT(listener.calls(), ElementsAre("added 0", "update 0/0", "end 14 3", "update 0/0", "end 14 3"));
}

// The worker is inside its second exchange, held by a slow server, when the
// manager goes: the destructor waits for it, and nothing is heard after.
TEST_F(manager_threads, destroying_the_manager_during_a_run_waits_for_its_worker)
{
    lic_info_coll corrupt;
    corrupt.add_integer("RESULT", 30);
    stub_http_server stub;
    stub.respond(http_response(200, transport::encode_reply_body(corrupt)), 2s);
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());

    auto doomed = std::make_unique<kel_lic_reg_mgr>(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_LOCAL);
    add_known_apps(*doomed, 6);
    doomed->set_registration_listener(&listener);
    std::promise<void> first_batch;
    listener.on_update = [&](int updates) {
        if (updates == 1)
            first_batch.set_value();
    };
    doomed->register_applications_asynchronously();
    ASSERT_EQ(first_batch.get_future().wait_for(60s), std::future_status::ready);
    // The second request has reached the server, which holds its answer.
    for (const auto give_up = std::chrono::steady_clock::now() + 60s;
         stub.requests().size() < 2 && std::chrono::steady_clock::now() < give_up;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(stub.requests().size(), 2u);
    doomed.reset();

    EXPECT_THAT(listener.calls(), ElementsAre("update 0/0 1/1"));
    EXPECT_EQ(stub.requests().size(), 2u);
}

} // namespace
} // namespace kel::test
