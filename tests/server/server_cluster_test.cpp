// Several kel-lic-server instances on one PostgreSQL database behind
// HAProxy, all started here: serials unique across instances, one serial per
// identity whichever instance is asked, and no serial lost or given twice
// when the database goes away under load and comes back.
#include "support/haproxy_process.h"
#include "support/postgres_cluster.h"
#include "support/process.h"
#include "support/registration_load.h"
#include "support/server_process.h"
#include "support/server_records.h"
#include "support/tinyproxy_process.h"
#include "transport/registration_body.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel::test;

// Fixture with one PostgreSQL cluster and one signing key for the whole suite. Two server
// instances and an HAProxy balancer in front of them are built fresh for each test.
class server_cluster : public testing::Test {
protected:
    // The key is generated once by the server binary. Its standard output is the public key used
    // to verify every RegKey in the suite.
    static void SetUpTestSuite()
    {
        keys = std::make_unique<temp_dir>();
        const command_result made =
            run_command({KEL_LIC_SERVER_PATH, "--generate-key", (*keys / "signing-key.pem").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        public_key = made.out;
        database = std::make_unique<postgres_cluster>();
    }
    static void TearDownTestSuite()
    {
        database.reset();
        keys.reset();
    }

    // Two instances on the shared database and key, HAProxy in front.
    void SetUp() override
    {
        // A test that stops the database can leave it stopped, so it is started again before the
        // instances need it.
        if (!database->running())
            database->start();
        // Both instances get the same database URI and key file.
        for (auto& instance : instances) {
            server_setup setup;
            setup.db = database->uri();
            setup.key_file = *keys / "signing-key.pem";
            instance = std::make_unique<server_process>(setup);
        }
        balancer =
            std::make_unique<haproxy_process>(std::vector<std::string>{instances[0]->origin(), instances[1]->origin()});
    }
    void TearDown() override
    {
        // The balancer is destroyed before the instances it forwards to.
        balancer.reset();
        for (auto& instance : instances)
            instance.reset();
    }

    // The stored serial of each host name.
    static std::map<std::string, int> stored_serials()
    {
        // Each row arrives as host|serial. Splitting at the last bar keeps a host name that
        // contains '|' whole; for example, "a.test|17" maps "a.test" to 17.
        std::map<std::string, int> rows;
        std::istringstream lines(database->query("SELECT hostname || '|' || serial FROM registrations"));
        for (std::string line; std::getline(lines, line);) {
            const auto bar = line.rfind('|');
            rows[line.substr(0, bar)] = std::stoi(line.substr(bar + 1));
        }
        return rows;
    }

    // Each registration a client received is stored under its host name, no
    // serial went to two hosts, and every key verifies.
    static void expect_all_kept(const std::vector<received_registration>& received)
    {
        const std::map<std::string, int> stored = stored_serials();
        std::set<int> serials;
        // insert returns false in .second when the serial was already seen, which flags a serial
        // given to two hosts.
        for (const received_registration& r : received) {
            const auto row = stored.find(r.hostname);
            ASSERT_NE(row, stored.end()) << r.hostname << " received serial " << r.serial << " but is not stored";
            EXPECT_EQ(row->second, r.serial) << r.hostname;
            EXPECT_TRUE(serials.insert(r.serial).second) << "serial " << r.serial << " given twice";
            EXPECT_TRUE(signature_verifies(public_key, sample_message(r), r.reg_key)) << r.hostname;
        }
    }

    // Returns the serial on success and a negative code otherwise. A status other than 200 gives
    // minus that status (503 gives -503); a failed record gives minus its RESULT, so callers
    // compare against -result_store_failed.
    static int serial_of(const http_answer& a)
    {
        if (a.status != 200)
            return -a.status;
        const lic_info_coll reply = parse_reply(a.body);
        const lic_info_coll& r = returned(reply, 0);
        return integer_field(r, "RESULT") == 0 ? integer_field(r, "RegSerial") : -integer_field(r, "RESULT");
    }

    // These are static, so they are set up and torn down once per suite and outlive each test.
    static std::unique_ptr<temp_dir> keys;
    static std::string public_key;
    static std::unique_ptr<postgres_cluster> database;
    std::unique_ptr<server_process> instances[2];
    std::unique_ptr<haproxy_process> balancer;
};

std::unique_ptr<temp_dir> server_cluster::keys;
std::string server_cluster::public_key;
std::unique_ptr<postgres_cluster> server_cluster::database;

TEST_F(server_cluster, concurrent_clients_through_the_balancer_get_unique_verifiable_serials)
{
    // Eight concurrent clients go through the balancer. The test waits until 600 registrations are
    // received, then stops the load and checks every one.
    registration_load load(balancer->origin(), 8, "spread");
    ASSERT_TRUE(load.wait_for(600)) << instances[0]->log() << instances[1]->log();
    const auto received = load.stop();
    EXPECT_EQ(load.failures(), 0u);
    expect_all_kept(received);
    // Both instances served: the balancer spread the load.
    for (const auto& instance : instances)
        EXPECT_NE(instance->log().find("records=1 batch=0 results=0"), std::string::npos);
}

TEST_F(server_cluster, one_identity_gets_one_serial_from_either_instance_even_at_the_same_moment)
{
    // A fixed identity sent to each instance directly and then through the balancer must get the
    // first serial every time.
    const std::string known = request_body({make_application({.hostname = u"both.example.test"})});
    const int first = serial_of(curl_post(instances[0]->url(), known));
    ASSERT_GT(first, 0);
    EXPECT_EQ(serial_of(curl_post(instances[1]->url(), known)), first);
    EXPECT_EQ(serial_of(curl_post(balancer->url(), known)), first);

    // A new identity sent to both instances at once, many times over.
    for (int round = 0; round < 5; ++round) {
        // Round r uses a fresh host, "race" plus the letter 'a' + r plus ".test", so each round
        // races on an identity not yet stored.
        const std::u16string host = u"race" + std::u16string(1, static_cast<char16_t>(u'a' + round)) + u".test";
        const std::string body = request_body({make_application({.hostname = host})});
        constexpr int clients = 12;
        std::vector<int> serials(clients, 0);
        std::vector<std::thread> threads;
        // Twelve threads alternate between the two instances by i % 2, and each writes only its
        // own slot of serials.
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(
                [&, i] { serials[static_cast<std::size_t>(i)] = serial_of(curl_post(instances[i % 2]->url(), body)); });
        for (auto& t : threads)
            t.join();
        // Every thread must get the same positive serial.
        EXPECT_GT(serials.front(), 0);
        for (int serial : serials)
            EXPECT_EQ(serial, serials.front()) << "round " << round;
    }
}

TEST_F(server_cluster, database_stopped_under_load_and_restarted_loses_and_repeats_nothing)
{
    registration_load load(balancer->origin(), 8, "outage");
    ASSERT_TRUE(load.wait_for(200));
    // The database is stopped after 200 registrations, while the load is still running.
    database->stop();

    // Meanwhile: failure codes, never a serial; log lines; out of the balancer.
    const std::string body = request_body({make_application({.hostname = u"during.example.test"})});
    for (const auto& instance : instances) {
        // Each instance asked directly must answer with result_store_failed, report 503 on
        // /healthz and log a database line.
        EXPECT_EQ(serial_of(curl_post(instance->url(), body)), -kel::transport::result_store_failed);
        EXPECT_EQ(curl_request("GET", instance->origin() + "/healthz").status, 503);
        EXPECT_NE(instance->log_with("kel-lic-server: database: ").find("kel-lic-server: database: "),
                  std::string::npos);
    }
    // No registration may be received while the database is down: the count must not grow over
    // half a second.
    const std::size_t before = load.received_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(load.received_count(), before + 0) << "a serial was handed out with the database down";

    database->start();
    // The same processes recover: the load goes on through both.
    ASSERT_TRUE(load.wait_for(before + 400)) << instances[0]->log();
    const auto received = load.stop();
    // Requests during the outage failed, so failures must be above zero, yet every registration
    // received must be stored exactly once.
    EXPECT_GT(load.failures(), 0u);
    expect_all_kept(received);
    for (const auto& instance : instances) {
        EXPECT_EQ(curl_request("GET", instance->origin() + "/healthz").status, 200);
        // The body that was refused during the outage now registers.
        EXPECT_GT(serial_of(curl_post(instance->url(), body)), 0);
    }
}

TEST_F(server_cluster, an_entry_the_database_refuses_fails_alone_in_its_group)
{
    // Not UTF-8: PostgreSQL refuses the text, and with it the group's
    // transaction; the other record of the same request is still registered.
    const http_answer a = curl_post(
        instances[0]->url(), request_body({make_application({.hostname = u"fine.example.test"}),
                                           make_application({.hostname = u"odd.example.test", .mac = "00:11:\xff"})}));
    ASSERT_EQ(a.status, 200);
    const lic_info_coll reply = parse_reply(a.body);
    EXPECT_EQ(integer_field(returned(reply, 0), "RESULT"), 0);
    EXPECT_GT(integer_field(returned(reply, 0), "RegSerial"), 0);
    EXPECT_EQ(integer_field(returned(reply, 1), "RESULT"), kel::transport::result_store_failed);
    EXPECT_NE(instances[0]->log_with("one by one").find("registration failed:"), std::string::npos);
}

TEST(server_cluster_start, unreachable_database_at_start_is_a_clear_error_and_status_1)
{
    temp_dir dir;
    write_file(dir / "catalogue.json", sample_catalogue);
    ASSERT_EQ(run_command({KEL_LIC_SERVER_PATH, "--generate-key", (dir / "key.pem").string()}).exit_code, 0);
    // A free loopback port with no server on it, so connecting to the database fails.
    const std::string uri = "postgresql://postgres@127.0.0.1:" + std::to_string(free_loopback_port()) + "/postgres";
    const command_result r =
        run_command({KEL_LIC_SERVER_PATH, "--listen", "127.0.0.1:0", "--catalogue", (dir / "catalogue.json").string(),
                     "--db", uri, "--key", (dir / "key.pem").string()});
    // The server must exit with status 1, explain the failure on standard error and print nothing
    // on standard output.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("kel-lic-server: registrations database: cannot connect:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(server_cluster, schema_newer_than_the_server_is_refused_at_start)
{
    // Gives the shared database a schema version newer than the server's.
    database->query("UPDATE kel_schema_version SET version = 99");
    server_setup setup;
    setup.db = database->uri();
    setup.key_file = *keys / "signing-key.pem";
    std::string error;
    // Starting an instance must throw; if it does not, error stays empty and the check below
    // fails.
    try {
        server_process newer(setup);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Restored before the check, so a failure does not leave later tests with a database the
    // server refuses.
    database->query("UPDATE kel_schema_version SET version = 1");
    EXPECT_NE(error.find("schema version 99 is newer than this server knows (1)"), std::string::npos) << error;
}

} // namespace

namespace {

// The script operators use: it comes up, registers through its balancer with
// its printed key, and Ctrl-C leaves nothing behind.
TEST(server_cluster_script, serves_through_its_balancer_and_stops_on_interrupt)
{
    temp_dir dir;
    // The script's standard output and standard error both go to this file, which is polled below.
    const unique_fd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The child inherits KEL_LIC_SERVER at spawn; the variable is removed right after, so the rest
    // of the process runs without it.
    setenv("KEL_LIC_SERVER", KEL_LIC_SERVER_PATH, 1);
    const pid_t pid = spawn_process({"bash", KEL_SOURCE_DIR "/scripts/cluster"}, -1, out.get(), out.get());
    unsetenv("KEL_LIC_SERVER");
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Polls every 50 ms, for up to 90 s, until the script prints its ready line.
    while ((output = read_file(dir / "out")).find("Ctrl-C stops all of it.") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << output;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto url_at = output.find("ILK_HTTP_SERVER_URL=");
    ASSERT_NE(url_at, std::string::npos) << output;
    // 20 is the length of "ILK_HTTP_SERVER_URL=", and the URL runs to the end of that line.
    const std::string url = output.substr(url_at + 20, output.find('\n', url_at) - url_at - 20);
    const auto key_at = output.find("-----BEGIN PUBLIC KEY-----");
    // 25 covers the 24 characters of the END marker plus the one after it, so the whole PEM block
    // is kept.
    const std::string key = output.substr(key_at, output.find("-----END PUBLIC KEY-----") + 25 - key_at);
    // 8 skips "logs in ", and the rest of that line is the work directory.
    const auto logs_at = output.find("logs in ") + 8;
    const std::string work = output.substr(logs_at, output.find('\n', logs_at) - logs_at);

    const http_answer a = curl_post(url, request_body({make_application({.hostname = u"script.example.test"})}));
    ASSERT_EQ(a.status, 200) << output;
    const lic_info_coll reply = parse_reply(a.body);
    const lic_info_coll& r = returned(reply, 0);
    ASSERT_EQ(integer_field(r, "RESULT"), 0);
    const received_registration got{"script.example.test", integer_field(r, "RegSerial"), string_field(r, "RegDate"),
                                    string_field(r, "RegKey")};
    // The key printed by the script must verify a registration made through its URL.
    EXPECT_TRUE(signature_verifies(key, sample_message(got), got.reg_key));

    // SIGINT must end the script with status 0 and remove its work directory.
    EXPECT_EQ(terminate_and_wait(pid, std::chrono::seconds(30), SIGINT), 0);
    EXPECT_FALSE(std::filesystem::exists(work)) << work;
    // Nothing listens on the balancer's port any more.
    EXPECT_THROW(curl_request("GET", url.substr(0, url.find("/tools/")) + "/healthz"), std::runtime_error);
}

} // namespace
