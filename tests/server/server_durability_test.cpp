// What a client received stays: the server killed outright under concurrent
// load, round after round, loses no serial it handed out, and the same
// identity keeps one serial however many requests race for it.
#include "support/process.h"
#include "support/registration_load.h"
#include "support/server_process.h"
#include "support/server_records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel::test;

// Deleter that makes sqlite_ptr close the connection when it goes out of scope.
struct sqlite_close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using sqlite_ptr = std::unique_ptr<sqlite3, sqlite_close>;

sqlite_ptr open_read_only(const std::filesystem::path& path)
{
    sqlite3* raw = nullptr;
    // SQLite can hand back a handle even when opening fails. The handle is therefore owned before
    // rc is checked, so it is closed on the error path too.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite_ptr db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.string());
    return db;
}

std::string integrity(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    std::string result;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return result;
}

std::map<std::string, int> serials_by_host(sqlite3* db)
{
    std::map<std::string, int> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT hostname, serial FROM registrations", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] = sqlite3_column_int(stmt, 1);
    sqlite3_finalize(stmt);
    return rows;
}

// Five rounds of eight concurrent clients against a server with setup.threads set to 4, killed
// with SIGKILL in each round. After 200 registrations, sleeping 50 * round ms moves the moment of
// the kill from 0 to 200 ms.
TEST(server_durability, kill_9_under_load_loses_no_serial_a_client_received)
{
    server_setup setup;
    setup.threads = 4;
    server_process server(setup);
    std::vector<received_registration> received;
    for (int round = 0; round < 5; ++round) {
        if (round > 0)
            server.start();
        registration_load load(server.origin(), 8, "kill" + std::to_string(round));
        // Killed while requests are in every stage: some queued, some being
        // committed, some answered.
        ASSERT_TRUE(load.wait_for(200)) << server.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        // A process killed by a signal reports 128 plus the signal number.
        EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
        const auto got = load.stop();
        // Registrations from all rounds are kept and checked together against the database at the
        // end.
        received.insert(received.end(), got.begin(), got.end());
    }
    // Opened read-only after the last kill, so the checks see exactly what survived.
    const sqlite_ptr db = open_read_only(server.db_path());
    EXPECT_EQ(integrity(db.get()), "ok");
    const std::map<std::string, int> stored = serials_by_host(db.get());
    std::set<int> serials;
    for (const received_registration& r : received) {
        const auto row = stored.find(r.hostname);
        ASSERT_NE(row, stored.end()) << r.hostname << " got serial " << r.serial << " but is not stored";
        EXPECT_EQ(row->second, r.serial) << r.hostname;
        EXPECT_TRUE(serials.insert(r.serial).second) << "serial " << r.serial << " handed out twice";
        EXPECT_TRUE(signature_verifies(server.public_key_pem(), sample_message(r), r.reg_key));
    }
    // Each round waited for 200 registrations, so five rounds give at least 1000.
    EXPECT_GE(received.size(), 1000u);
}

TEST(server_durability, one_identity_racing_on_many_connections_gets_one_serial)
{
    server_process server;
    const std::string body = request_body({make_application({.hostname = u"race.example.test"})});
    constexpr int clients = 16;
    // -1 marks a request that did not get HTTP 200, so such a request fails the equality check
    // below.
    std::vector<int> serials(clients, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            const http_answer a = curl_post(server.url(), body);
            if (a.status == 200)
                serials[static_cast<std::size_t>(i)] = integer_field(returned(parse_reply(a.body), 0), "RegSerial");
        });
    for (auto& t : threads)
        t.join();
    // Every connection must get the same positive serial.
    for (int serial : serials)
        EXPECT_EQ(serial, serials.front());
    EXPECT_GT(serials.front(), 0);
}

} // namespace
