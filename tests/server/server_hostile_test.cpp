// kel-lic-server against hostile clients on loopback: idle and slow
// connections, header floods, oversized and smuggling bodies, busy ports,
// and the files it keeps. Every load here is bounded in count and time.
#include "support/raw_connection.h"
#include "support/server_process.h"
#include "support/server_records.h"

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_values.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string source_address(int n)
{
    return "127.0.0." + std::to_string(n);
}

std::string registration_body(const std::u16string& host)
{
    return request_body({make_application({.hostname = host})});
}

void expect_registration(const server_process& server, const std::u16string& host)
{
    const http_answer a = curl_post(server.url(), registration_body(host), {"--max-time", "20"});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(integer_field(returned(parse_reply(a.body), 0), "RESULT"), 0);
}

// Sends one header byte per `pause` on every connection until stopped.
class dripping_senders {
public:
    dripping_senders(int port, int count, const std::string& source, std::chrono::milliseconds pause)
    {
        for (int i = 0; i < count; ++i) {
            connections_.emplace_back(port, source);
            connections_.back().send("POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        thread_ = std::jthread([this, pause](std::stop_token stop) {
            while (!stop.stop_requested()) {
                for (auto& c : connections_)
                    c.send("X", 100ms);
                std::this_thread::sleep_for(pause);
            }
        });
    }
    raw_connection& at(std::size_t i) { return connections_[i]; }
    void stop()
    {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }
    ~dripping_senders() { stop(); }

private:
    std::vector<raw_connection> connections_;
    std::jthread thread_;
};

TEST(server_hostile, idle_and_slow_connections_leave_registrations_served)
{
    server_setup setup;
    setup.extra_args = {"--header-timeout", "60"}; // the slow senders stay through the test
    server_process server(setup);
    std::vector<raw_connection> idle;
    for (int i = 0; i < 500; ++i)
        idle.emplace_back(server.port(), source_address(2 + i / 50));
    dripping_senders slow(server.port(), 8, source_address(20), 1s);
    expect_registration(server, u"among-idle.test");
    expect_registration(server, u"among-idle-2.test");
    // All of them are still connected: none was cut to make room.
    EXPECT_FALSE(idle.front().closed_within(0ms));
    EXPECT_FALSE(idle.back().closed_within(0ms));
    EXPECT_FALSE(slow.at(0).closed_within(0ms));
}

TEST(server_hostile, header_deadline_is_a_total_and_a_stop_signal_ends_the_server)
{
    server_setup setup;
    setup.extra_args = {"--header-timeout", "2"};
    server_process server(setup);
    dripping_senders slow(server.port(), 1, source_address(21), 200ms);
    // A byte every 200 ms never lets a per-read time-out expire.
    EXPECT_TRUE(slow.at(0).closed_within(20s));
    slow.stop();

    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_NE(log.find("127.0.0.21:"), std::string::npos) << log;

    // A header deadline far beyond the stop's grace time: only the signal
    // itself can end the server while the sender is connected.
    server_setup patient;
    patient.extra_args = {"--header-timeout", "60"};
    server_process second(patient);
    dripping_senders another(second.port(), 1, source_address(22), 200ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(second.stop(), 0); // within the grace time, else killed
}

TEST(server_hostile, connections_per_client_address_are_bounded)
{
    server_setup setup;
    setup.extra_args = {"--max-client-connections", "4"};
    server_process server(setup);
    std::vector<raw_connection> held;
    for (int i = 0; i < 4; ++i)
        held.emplace_back(server.port(), source_address(30));
    raw_connection extra(server.port(), source_address(30));
    EXPECT_TRUE(extra.closed_within(10s));
    EXPECT_FALSE(held.front().closed_within(100ms));
    expect_registration(server, u"other-address.test");
}

// Declares a body and sends it one byte per `pause` on every connection.
class slow_bodies {
public:
    slow_bodies(int port, const std::vector<std::string>& sources, int per_source, std::chrono::milliseconds pause)
    {
        for (const auto& source : sources) {
            for (int i = 0; i < per_source; ++i) {
                connections_.emplace_back(port, source);
                connections_.back().send(
                    "POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4096\r\n\r\nX");
            }
        }
        thread_ = std::jthread([this, pause](std::stop_token stop) {
            while (!stop.stop_requested()) {
                for (auto& c : connections_)
                    c.send("X", 10ms);
                std::this_thread::sleep_for(pause);
            }
        });
    }
    ~slow_bodies() { stop(); }
    void stop()
    {
        thread_.request_stop();
        if (thread_.joinable())
            thread_.join();
    }
    /// How many the server has closed within `wait` from now; call after stop().
    std::size_t closed(std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::size_t count = 0;
        for (auto& c : connections_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            count += c.closed_within(std::max(left, 0ms)) ? 1 : 0;
        }
        return count;
    }
    std::size_t size() const { return connections_.size(); }

private:
    std::vector<raw_connection> connections_;
    std::jthread thread_;
};

// 16 addresses with 64 slow bodies each hold more than every slot: a client
// from another address is still let in at once, and each slow body is cut
// once the minimum rate leaves it behind, in seconds rather than a minute.
TEST(server_hostile, slow_body_flood_leaves_room_for_a_new_client)
{
    // Both ends need more than a thousand descriptors.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    server_process server; // at most 1000 connections, 64 from one address
    const auto timed_registration = [&server](const std::u16string& host) {
        const auto start = std::chrono::steady_clock::now();
        const http_answer a =
            curl_post(server.url(), registration_body(host), {"--interface", source_address(200), "--max-time", "20"});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(a.status, 200) << a.body.substr(0, 200);
        if (a.status == 200) {
            EXPECT_EQ(integer_field(returned(parse_reply(a.body), 0), "RESULT"), 0);
        }
        return took;
    };
    const auto idle = timed_registration(u"idle-server.test");

    std::vector<std::string> sources;
    for (int i = 0; i < 16; ++i)
        sources.push_back(source_address(60 + i));
    const auto flood_start = std::chrono::steady_clock::now();
    slow_bodies flood(server.port(), sources, 64, 500ms);

    const auto took = timed_registration(u"fresh-address.test");
    // A behaviour bound, not a speed figure: 2 s, or more on a machine so
    // busy that a registration on the idle server took over 0.2 s.
    EXPECT_LT(took, std::max<std::chrono::steady_clock::duration>(2s, 10 * idle))
        << std::chrono::duration<double>(took).count() << " s, idle " << std::chrono::duration<double>(idle).count()
        << " s";

    flood.stop();
    const auto setup = std::chrono::steady_clock::now() - flood_start;
    // Room was made by cutting a few of the flood, not by cutting it all.
    // On a machine so slow that opening the flood took longer than the
    // minimum rate allows, its first bodies were already cut for being slow
    // and the new client found a free slot without a cut.
    const bool flood_held_every_slot = setup < 8s;
    if (flood_held_every_slot) {
        const std::size_t cut_early = flood.closed(0ms);
        EXPECT_GE(cut_early, flood.size() - 1000 + 1);
        EXPECT_LT(cut_early, flood.size() / 4);
    }
    // The base time of 10 s plus 1 s per 64 KiB declared, and the watcher's tick.
    EXPECT_EQ(flood.closed(15s), flood.size());
    if (flood_held_every_slot) {
        const std::string made_room = "cut: every connection slot taken, room made for " + source_address(200) + ":";
        EXPECT_NE(server.log_with(made_room).find(made_room), std::string::npos);
    }
}

TEST(server_hostile, header_floods_are_refused_with_bounded_memory)
{
    server_process server;
    const long rss_before = proc_status_kib(server.pid(), "VmRSS");
    ASSERT_GT(rss_before, 0);
    constexpr int flooders = 8;
    constexpr int lines = 1000000;
    constexpr int lines_per_send = 1000;
    std::string block;
    for (int i = 0; i < lines_per_send; ++i)
        block += "X-Flood: y\r\n";
    std::vector<std::string> answers(flooders);
    std::vector<int> sent_lines(flooders, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < flooders; ++t) {
            threads.emplace_back([&, t] {
                raw_connection c(server.port(), source_address(40));
                c.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                std::string& got = answers[static_cast<std::size_t>(t)];
                while (sent_lines[static_cast<std::size_t>(t)] < lines) {
                    if (c.closed_within(0ms, &got) || !got.empty() || !c.send(block))
                        break;
                    sent_lines[static_cast<std::size_t>(t)] += lines_per_send;
                }
                c.send("\r\n", 1s);
                c.closed_within(10s, &got);
            });
        }
    }
    const long peak = proc_status_kib(server.pid(), "VmHWM");
    for (int t = 0; t < flooders; ++t) {
        EXPECT_LT(sent_lines[static_cast<std::size_t>(t)], lines) << t;
        EXPECT_EQ(answers[static_cast<std::size_t>(t)].rfind("HTTP/1.1 431", 0), 0u)
            << t << ": " << answers[static_cast<std::size_t>(t)].substr(0, 80);
    }
    // Before the bound eight such clients took the server to 2 GB.
    EXPECT_LT(peak - rss_before, 64 * 1024) << "peak " << peak << " KiB, before " << rss_before << " KiB";
    expect_registration(server, u"after-flood.test");
}

TEST(server_hostile, refused_requests_are_logged_with_the_client_address)
{
    server_process server;
    std::string headers = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 150; ++i)
        headers += "X-Many: " + std::to_string(i) + "\r\n";
    raw_connection many(server.port(), source_address(50));
    many.send(headers + "\r\n");
    EXPECT_EQ(many.read_until_closed(10s).rfind("HTTP/1.1 431", 0), 0u);

    raw_connection long_uri(server.port(), source_address(51));
    long_uri.send("GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(long_uri.read_until_closed(10s).rfind("HTTP/1.1 414", 0), 0u);

    raw_connection garbage(server.port(), source_address(52));
    garbage.send("\x01\x02 nonsense\r\n\r\n");
    EXPECT_TRUE(garbage.closed_within(10s));

    // A line is written once its connection has ended on the server's side.
    for (const char* peer : {"127.0.0.50:", "127.0.0.51:", "127.0.0.52:"}) {
        const std::string log = server.log_with(peer);
        EXPECT_NE(log.find(peer), std::string::npos) << log;
    }
    EXPECT_NE(server.log().find(" 431 "), std::string::npos) << server.log();
}

// After a 413 the connection carries nothing more: neither a request hidden
// in the rest of the refused body nor one sent after it is ever run.
TEST(server_hostile, refused_body_closes_the_connection_and_hides_no_request)
{
    server_process server;
    const std::string hidden_body = registration_body(u"smuggled.test");
    const std::string hidden = "POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(hidden_body.size()) + "\r\n\r\n" + hidden_body;
    const auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    const std::string chunked_head =
        "POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string over_limit = chunk(std::string((1 << 20) + 1, 'A'));
    struct case_t {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<case_t> cases{
        {"hidden in the body and after it", chunked_head + over_limit + chunk(hidden) + "0\r\n\r\n" + hidden, 413},
        // Where a reader that stops at the limit would take up the next request.
        {"right after the chunk past the limit", chunked_head + over_limit + hidden, 0},
    };
    for (const auto& c : cases) {
        raw_connection connection(server.port());
        connection.send(c.request);
        std::string answer;
        EXPECT_TRUE(connection.closed_within(20s, &answer)) << c.what;
        EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << c.what << ": " << answer.substr(0, 80);
        if (c.status == 413) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << c.what << ": " << answer.substr(0, 80);
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << ": " << answer;
        }
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << c.what << ": " << answer;
    }
    {
        // A declared length past the limit is refused before any of the body.
        raw_connection c(server.port());
        c.send("POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n");
        std::string answer;
        EXPECT_TRUE(c.closed_within(20s, &answer));
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 80);
    }
    expect_registration(server, u"after-413.test");
    server.log_with("records=1");
    EXPECT_EQ(registrations_of(server, "smuggled.test"), 0);
    EXPECT_EQ(registrations_of(server, "after-413.test"), 1);
}

// Each member added to a collection used to scan all earlier ones: a body
// of this many names took seconds of CPU (the figure is in the benchmark).
TEST(server_hostile, a_body_of_79000_member_names_is_answered)
{
    server_process server;
    lic_info_array data;
    data.add(make_application({.hostname = u"many-names.test"}));
    lic_info_coll request;
    request.add_array("Data", data);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0, added = 0; added < 79000; ++i) {
        std::string name;
        for (int n = i; n > 0 || name.empty(); n /= static_cast<int>(alphabet.size()))
            name += alphabet[static_cast<std::size_t>(n) % alphabet.size()];
        request.add_logical(name.c_str(), 1);
        ++added;
    }
    const std::string body = request_body_of(request);
    ASSERT_LE(body.size(), std::size_t{1} << 20);
    const http_answer a = curl_post(server.url(), body, {"--max-time", "60"});
    ASSERT_EQ(a.status, 200);
    const lic_info_coll reply = parse_reply(a.body);
    EXPECT_EQ(integer_field(reply, "RESULT"), 0);
    EXPECT_EQ(integer_field(returned(reply, 0), "RESULT"), 0);
}

TEST(server_hostile, second_server_on_a_busy_port_fails)
{
    server_process server;
    const command_result second =
        run_command({KEL_LIC_SERVER_PATH, "--listen", "127.0.0.1:" + std::to_string(server.port()), "--catalogue",
                     (server.dir() / "catalogue.json").string(), "--db", (server.dir() / "second.db").string(), "--key",
                     server.key_path().string()});
    EXPECT_NE(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(
        second.err.find("cannot listen on 127.0.0.1:" + std::to_string(server.port()) + ": Address already in use"),
        std::string::npos)
        << second.err;
    expect_registration(server, u"first-server.test");
}

TEST(server_hostile, files_are_private_and_file_errors_say_why)
{
    constexpr auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    {
        server_process server;
        expect_registration(server, u"private.test");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path file = server.db_path().string() + suffix;
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, owner_only) << file;
        }
    }

    temp_dir dir;
    const std::string key = (dir / "k1.pem").string();
    ASSERT_EQ(run_command({KEL_LIC_SERVER_PATH, "--generate-key", key}).exit_code, 0);
    write_file(dir / "catalogue.json", sample_catalogue);
    const auto start = [&](const std::string& catalogue, const std::string& key_path) {
        return run_command({KEL_LIC_SERVER_PATH, "--listen", "127.0.0.1:0", "--catalogue", catalogue, "--db",
                            (dir / "r.db").string(), "--key", key_path},
                           {}, 30s);
    };
    struct case_t {
        const char* what;
        std::string catalogue;
        std::string key;
        std::string message;
    };
    const std::string shared_key = (dir / "shared.pem").string();
    fs::copy_file(key, shared_key);
    fs::permissions(shared_key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::vector<case_t> cases{
        {"key readable by the group", (dir / "catalogue.json").string(), shared_key,
         "signing key: permissions 0640 for '" + shared_key + "' are too open"},
        {"missing key", (dir / "catalogue.json").string(), (dir / "none.pem").string(),
         "signing key: cannot open " + (dir / "none.pem").string() + ": No such file or directory"},
        {"catalogue is a directory", dir.path().string(), key, "is not a regular file"},
    };
    for (const auto& c : cases) {
        const command_result r = start(c.catalogue, c.key);
        EXPECT_NE(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

} // namespace
