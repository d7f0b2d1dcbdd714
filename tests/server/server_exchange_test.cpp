// kel-lic-server end to end: the real binary on loopback, spoken to with the
// curl command and read back with the record model.
#include "core/request_handler.h"
#include "support/server_process.h"
#include "support/server_records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel::test;

class server_exchange : public testing::Test {
protected:
    // Runs once before the first test, so every test talks to the same server process and anything
    // it stores carries over from one test to the next.
    static void SetUpTestSuite() { server = std::make_unique<server_process>(); }
    static void TearDownTestSuite()
    {
        // The server must exit with status 0 after the whole suite; the handle is dropped only
        // after that check.
        EXPECT_EQ(server->stop(), 0);
        server.reset();
    }

    // Sends one plain registration and checks both the HTTP status and the per-record RESULT of 0;
    // tests that feed the server bad input call it last to show the process still answers.
    static void expect_still_serving()
    {
        const http_answer a = curl_post(server->url(), request_body({make_application({.hostname = u"alive.test"})}));
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(integer_field(returned(parse_reply(a.body), 0), "RESULT"), 0);
    }

    static std::unique_ptr<server_process> server;
};

// Out-of-class definition of the shared handle; it stays empty until SetUpTestSuite fills it.
std::unique_ptr<server_process> server_exchange::server;

TEST_F(server_exchange, two_record_batch_registers_both_with_verifiable_keys)
{
    // Two records for the same host that differ in version, with distinct GUIINDEX and REGINDEX
    // values so the loop below can check that each is echoed back in order.
    const http_answer a = curl_post(
        server->url(),
        request_body({
            make_application({.version = "R25", .hostname = u"ws1.example.test", .gui_index = 3, .reg_index = 0}),
            make_application({.version = "R24", .hostname = u"ws1.example.test", .gui_index = 4, .reg_index = 1}),
        }));
    ASSERT_EQ(a.status, 200);
    // rfind with position 0 is a prefix test: the body must start with "KelLicInfoData=3V".
    EXPECT_EQ(a.body.rfind("KelLicInfoData=3V", 0), 0u);
    const lic_info_coll reply = parse_reply(a.body);
    EXPECT_EQ(integer_field(reply, "RESULT"), 0);
    ASSERT_EQ(reply.find("Data")->get_array().get_count(), 2);
    const std::string today = kel::server::utc_day(std::time(nullptr));
    std::set<int> serials;
    for (int i = 0; i < 2; ++i) {
        const lic_info_coll& r = returned(reply, i);
        EXPECT_EQ(integer_field(r, "RESULT"), 0);
        EXPECT_EQ(integer_field(r, "GUIINDEX"), 3 + i);
        EXPECT_EQ(integer_field(r, "REGINDEX"), i);
        // Everything the client checks and stores comes back.
        for (const char* name : {"KelVersion", "HOSTNAME", "ALKI", "CustName", "AppName", "EndUserCompany",
                                 "ILKPurpose", "RegSerial", "RegDate", "RegKey"})
            EXPECT_NE(r.find(name), nullptr) << name;
        const int serial = integer_field(r, "RegSerial");
        serials.insert(serial);
        const std::string date = string_field(r, "RegDate");
        EXPECT_TRUE(date == today || date == kel::server::utc_day(std::time(nullptr))) << date;
        // The signed text is the fields joined by '|', e.g.
        // "1001|R25|ws1.example.test|00:11:22:33:44:55|1|<serial>|<date>"; one differing character
        // makes verification against the server's public key fail.
        const std::string message = "1001|" + string_field(r, "KelVersion") + "|ws1.example.test|00:11:22:33:44:55|1|" +
                                    std::to_string(serial) + "|" + date;
        EXPECT_TRUE(signature_verifies(server->public_key_pem(), message, string_field(r, "RegKey"))) << message;
    }
    // The same host under two versions must get two different serials.
    EXPECT_EQ(serials.size(), 2u);
    const std::string log = server->log_with("records=2 batch=0 results=0,0");
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("records=2 batch=0 results=0,0"), std::string::npos) << log;
    // The log may name the client and the batch, but must not contain a PEM private key header.
    EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(server_exchange, unknown_alki_version_not_offered_and_missing_field)
{
    // Builds a complete record, then copies every member except IPAddress, so the record lacks
    // exactly one field.
    lic_info_coll incomplete = make_application({.hostname = u"ws2.example.test"});
    lic_info_coll without_ip;
    for (int i = 0; i < incomplete.get_count(); ++i)
        if (std::string(incomplete.get(i)->get_name()) != "IPAddress")
            without_ip.add(incomplete.get(i));
    const http_answer a = curl_post(server->url(), request_body({
                                                       make_application({.alki = 5555}),
                                                       make_application({.version = "R20"}),
                                                       without_ip,
                                                   }));
    ASSERT_EQ(a.status, 200);
    const lic_info_coll reply = parse_reply(a.body);
    EXPECT_EQ(integer_field(reply, "RESULT"), 0);
    // In record order: unknown ALKI 5555 gives 35, unoffered version R20 gives 36, the missing
    // field gives 30. The top-level RESULT stays 0 even though every record fails, and no record
    // gets a RegKey.
    const int expected[] = {35, 36, 30};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(integer_field(returned(reply, i), "RESULT"), expected[i]);
        EXPECT_EQ(returned(reply, i).find("RegKey"), nullptr);
    }
}

TEST_F(server_exchange, bad_bodies_get_an_answer_and_the_server_goes_on)
{
    const std::string valid = request_body({make_application({})});
    // Empty, unencoded text, a valid body cut to a third, a version prefix with filler, and three
    // raw bytes including a NUL (the length 3 keeps the NUL). Each still gets HTTP 200 with RESULT
    // 30.
    for (const std::string& body : {std::string(), std::string("garbage"), valid.substr(0, valid.size() / 3),
                                    "3V" + std::string(64, '1'), std::string("\x00\xff\xfe", 3)}) {
        const http_answer a = curl_post(server->url(), body);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(integer_field(parse_reply(a.body), "RESULT"), 30);
    }
    // (1 << 20) + 1 = 1048577 bytes, one past the 1 MiB limit.
    const http_answer big = curl_post(server->url(), std::string((1 << 20) + 1, 'A'));
    EXPECT_EQ(big.status, 413);
    // Exactly the limit is still read, and answered as corrupt data.
    const http_answer limit = curl_post(server->url(), "3V" + std::string((1 << 20) - 2, 'A'));
    ASSERT_EQ(limit.status, 200);
    EXPECT_EQ(integer_field(parse_reply(limit.body), "RESULT"), 30);
    expect_still_serving();
}

// The limit holds for bodies whose size is not declared up front: a chunked
// body, and a gzip body small on the wire that inflates past the limit.
TEST_F(server_exchange, undeclared_and_compressed_bodies_over_the_limit_are_refused)
{
    // Two MiB sent chunked, so no Content-Length tells the server the size in advance.
    const std::string over(2 * (1 << 20), 'A');
    const http_answer chunked = curl_post(server->url(), over, {"-H", "Transfer-Encoding: chunked"});
    EXPECT_EQ(chunked.status, 413) << chunked.body;

    const command_result gzip = run_command({"gzip", "-c"}, std::string(16 * (1 << 20), 'A'));
    ASSERT_EQ(gzip.exit_code, 0) << gzip.err;
    ASSERT_LT(gzip.out.size(), std::size_t{1} << 20);
    const http_answer inflating = curl_post(server->url(), gzip.out, {"-H", "Content-Encoding: gzip"});
    // Either refusal is accepted: rejecting the inflated size (413) or rejecting the content
    // coding itself (415).
    EXPECT_TRUE(inflating.status == 413 || inflating.status == 415) << inflating.status;

    // Within the limit both forms are read as usual.
    const std::string valid = request_body({make_application({.hostname = u"chunked.test"})});
    const http_answer small = curl_post(server->url(), valid, {"-H", "Transfer-Encoding: chunked"});
    ASSERT_EQ(small.status, 200);
    EXPECT_EQ(integer_field(returned(parse_reply(small.body), 0), "RESULT"), 0);
    expect_still_serving();
}

// The server's standard output carries its URL line only: a body of an
// unknown encoding version must not make the codec report it there.
TEST_F(server_exchange, unknown_version_is_refused_without_output)
{
    // Version 9, version -1, and version 4 with no data after the prefix; each must be answered as
    // corrupt data.
    for (const char* body : {"9VAAAA", "-1VAAAA", "4V"}) {
        const http_answer a = curl_post(server->url(), body);
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(integer_field(parse_reply(a.body), "RESULT"), 30) << body;
    }
    // The whole standard output must still be exactly the URL line the server printed at start.
    EXPECT_EQ(server->output(), server->url() + "\n");
}

TEST_F(server_exchange, wrong_method_and_path)
{
    // Any method other than POST on the registration path gets 405, not 404.
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"})
        EXPECT_EQ(curl_request(method, server->url()).status, 405) << method;
    // The health path only accepts GET; unknown paths, including the root with a valid-looking
    // body, get 404.
    EXPECT_EQ(curl_request("POST", server->origin() + "/healthz", {"--data-binary", "x"}).status, 405);
    EXPECT_EQ(curl_request("GET", server->origin() + "/tools/other").status, 404);
    EXPECT_EQ(curl_post(server->origin() + "/", "3V").status, 404);
    const http_answer health = curl_request("GET", server->origin() + "/healthz");
    EXPECT_EQ(health.status, 200);
    expect_still_serving();
}

TEST_F(server_exchange, several_clients_at_once)
{
    // 6 clients × 4 rounds = 24 requests, each carrying two records.
    constexpr int clients = 6;
    constexpr int rounds = 4;
    std::vector<std::vector<int>> serials(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([c, &serials] {
            for (int r = 0; r < rounds; ++r) {
                // Each client registers its own host and, every round, one shared host.
                const std::u16string own = u"client" + std::u16string(1, static_cast<char16_t>(u'a' + c)) + u".test";
                const http_answer a =
                    curl_post(server->url(), request_body({make_application({.hostname = own}),
                                                           make_application({.hostname = u"shared.test"})}));
                if (a.status != 200)
                    return;
                const lic_info_coll reply = parse_reply(a.body);
                serials[static_cast<std::size_t>(c)].push_back(integer_field(returned(reply, 0), "RegSerial"));
                serials[static_cast<std::size_t>(c)].push_back(integer_field(returned(reply, 1), "RegSerial"));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<int> own_serials;
    std::set<int> shared_serials;
    for (const auto& s : serials) {
        ASSERT_EQ(s.size(), 2u * rounds);
        for (int r = 0; r < rounds; ++r) {
            // Even slots hold the client's own host's serial and odd slots hold the shared host's
            // serial, so every round must repeat the first own serial.
            EXPECT_EQ(s[2 * static_cast<std::size_t>(r)], s[0]); // the same host keeps its serial
            shared_serials.insert(s[2 * static_cast<std::size_t>(r) + 1]);
        }
        own_serials.insert(s[0]);
    }
    // Six hosts give six distinct serials, while all 24 concurrent registrations of the shared
    // host must agree on a single serial.
    EXPECT_EQ(own_serials.size(), static_cast<std::size_t>(clients));
    EXPECT_EQ(shared_serials.size(), 1u);
}

} // namespace
