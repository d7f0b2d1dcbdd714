// kel-lic-server against requests whose end two readers could place
// differently (the way requests are hidden behind a front proxy), and against
// bodies of many tiny records. Each case runs over a raw socket with a
// registration pipelined behind it, which must never run.
#include "support/raw_connection.h"
#include "support/server_process.h"
#include "support/server_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel::test;
using namespace std::chrono_literals;

std::string registration_body(const std::string& host)
{
    return request_body({make_application({.hostname = std::u16string(host.begin(), host.end())})});
}

std::string registration_request(const std::string& host, const std::string& fields = "")
{
    const std::string body = registration_body(host);
    return "POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& data, const std::string& extension = "")
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + extension + "\r\n" + data + "\r\n0\r\n\r\n";
}

// Replaces "{n}" by `n` and "{n5}" by n + 5.
std::string with_length(std::string fields, std::size_t n)
{
    for (const auto& [mark, value] : {std::pair{std::string("{n}"), n}, std::pair{std::string("{n5}"), n + 5}})
        for (auto at = fields.find(mark); at != std::string::npos; at = fields.find(mark))
            fields.replace(at, mark.size(), std::to_string(value));
    return fields;
}

int status_of(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST(server_framing, ambiguous_framing_is_refused_and_closes_with_nothing_run_behind_it)
{
    server_process server;
    enum body_form { raw, chunked_body };
    struct case_t {
        const char* what;
        std::string fields; ///< header lines, "{n}" the length of the body
        body_form form;
        int status; ///< 0: an error status the library chooses
        const char* version = "HTTP/1.1";
    };
    const std::vector<case_t> cases{
        {"two different lengths", "Content-Length: {n}\r\nContent-Length: {n5}\r\n", raw, 400},
        {"the same length twice", "Content-Length: {n}\r\nContent-Length: {n}\r\n", raw, 400},
        {"a list of lengths", "Content-Length: {n}, {n}\r\n", raw, 400},
        {"a length that is no number", "Content-Length: +{n}\r\n", raw, 400},
        {"a length with chunked", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", chunked_body, 400},
        {"chunked with a length after it", "Transfer-Encoding: chunked\r\nContent-Length: {n}\r\n", chunked_body, 400},
        {"a blank before the colon", "Transfer-Encoding : chunked\r\n", chunked_body, 400},
        {"a tab before the colon of a length", "Content-Length\t: {n}\r\n", raw, 400},
        {"an unknown coding alone", "Transfer-Encoding: xchunked\r\n", chunked_body, 400},
        {"chunked not last", "Transfer-Encoding: chunked, identity\r\n", chunked_body, 400},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunked_body, 400},
        {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked_body, 400},
        {"an empty coding", "Transfer-Encoding: \r\n", chunked_body, 400},
        {"chunked with a blank after it", "Transfer-Encoding: chunked \r\n", chunked_body, 400},
        {"chunked with an empty coding after it", "Transfer-Encoding: chunked,\r\n", chunked_body, 400},
        {"an unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked_body, 501},
        {"a coding in HTTP/1.0", "Transfer-Encoding: chunked\r\n", chunked_body, 400, "HTTP/1.0"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string own = registration_body("framed-" + std::to_string(i) + ".test");
        const std::string request = std::string("POST /tools/ilk_http_server ") + c.version +
                                    "\r\nHost: 127.0.0.1\r\n" + with_length(c.fields, own.size()) + "\r\n" +
                                    (c.form == raw ? own : chunked(own)) +
                                    registration_request("hidden-" + std::to_string(i) + ".test");
        raw_connection connection(server.port());
        connection.send(request);
        std::string answer;
        EXPECT_TRUE(connection.closed_within(10s, &answer)) << c.what;
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 80);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << ": " << answer;
        // No reply of a registration: neither this request nor the one
        // behind it ran. (The library's own refusal of a malformed length
        // repeats its status line and headers.)
        EXPECT_EQ(answer.find("KelLicInfoData"), std::string::npos) << c.what << ": " << answer;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(registrations_of(server, "framed-" + std::to_string(i) + ".test"), 0) << cases[i].what;
        EXPECT_EQ(registrations_of(server, "hidden-" + std::to_string(i) + ".test"), 0) << cases[i].what;
    }

    // The same pipelining with sound framing runs both requests: the checks
    // above would see a request run behind a refused one.
    raw_connection sound(server.port());
    sound.send("POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked(registration_body("sound-first.test"), ";note=1") +
               registration_request("sound-second.test", "Connection: close\r\n"));
    std::string both;
    EXPECT_TRUE(sound.closed_within(10s, &both));
    EXPECT_EQ(status_of(both), 200) << both.substr(0, 80);
    EXPECT_NE(both.find("HTTP/1.1 200", 1), std::string::npos) << both;
    EXPECT_EQ(registrations_of(server, "sound-first.test"), 1);
    EXPECT_EQ(registrations_of(server, "sound-second.test"), 1);
}

// A chunk line longer than the connection's buffer is refused by the HTTP
// library itself, with its own status: what matters is an answer, the end of
// the connection and nothing run behind it.
TEST(server_framing, overlong_chunk_extension_is_answered_and_hides_nothing)
{
    server_process server;
    raw_connection connection(server.port());
    connection.send("POST /tools/ilk_http_server HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    chunked(registration_body("extended.test"), ";" + std::string(200 * 1024, 'x')) +
                    registration_request("behind-extension.test"));
    std::string answer;
    EXPECT_TRUE(connection.closed_within(10s, &answer));
    EXPECT_GE(status_of(answer), 400) << answer.substr(0, 80);
    EXPECT_EQ(registrations_of(server, "extended.test"), 0);
    EXPECT_EQ(registrations_of(server, "behind-extension.test"), 0);
}

// 100 000 empty records in 320 KB once took 56 MB and a 300 KB log line each;
// sixteen at once left 306 MB behind.
TEST(server_framing, a_body_of_many_empty_records_is_refused_with_bounded_memory)
{
    server_process server;
    std::string text = "1\n1\n4 Data 3 100000\n";
    for (int i = 0; i < 100000; ++i)
        text += "0\n";
    const std::string body = request_body_of_text(text);
    ASSERT_GT(body.size(), 300u * 1024);

    const long rss_before = proc_status_kib(server.pid(), "VmRSS");
    ASSERT_GT(rss_before, 0);
    constexpr int senders = 16;
    std::vector<http_answer> answers(senders);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < senders; ++t)
            threads.emplace_back([&, t] { answers[static_cast<std::size_t>(t)] = curl_post(server.url(), body); });
    }
    for (const auto& a : answers) {
        EXPECT_EQ(a.status, 413);
        EXPECT_NE(a.body.find("too many records in one request (at most 1000)"), std::string::npos)
            << a.body.substr(0, 200);
    }
    const long peak = proc_status_kib(server.pid(), "VmHWM");
    const long rss_after = proc_status_kib(server.pid(), "VmRSS");
    EXPECT_LT(peak - rss_before, 64 * 1024) << "peak " << peak << " KiB, before " << rss_before << " KiB";
    EXPECT_LT(rss_after - rss_before, 32 * 1024) << "after " << rss_after << " KiB, before " << rss_before << " KiB";

    // A line is written once its response is sent: wait for all of them.
    const auto refused_lines = [&server](std::string* long_line) {
        std::istringstream lines(server.log());
        std::size_t refused = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.size() >= 200 && long_line)
                *long_line = line.substr(0, 200);
            refused += line.find(" 413 records=too-many") != std::string::npos;
        }
        return refused;
    };
    for (int i = 0; i < 100 && refused_lines(nullptr) < senders; ++i)
        std::this_thread::sleep_for(100ms);
    std::string long_line;
    EXPECT_EQ(refused_lines(&long_line), static_cast<std::size_t>(senders)) << server.log().substr(0, 2000);
    EXPECT_EQ(long_line, "");

    const http_answer after = curl_post(server.url(), registration_body("after-many.test"));
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(registrations_of(server, "after-many.test"), 1);
}

TEST(server_framing, max_records_option_sets_the_limit)
{
    server_setup setup;
    setup.extra_args = {"--max-records", "2"};
    server_process server(setup);
    const auto batch = [](int n) {
        std::vector<lic_info_coll> records;
        for (int i = 0; i < n; ++i)
            records.push_back(make_application({.hostname = u"limited-" + std::u16string(1, u'a' + i) + u".test"}));
        return request_body(records);
    };
    EXPECT_EQ(curl_post(server.url(), batch(2)).status, 200);
    const http_answer over = curl_post(server.url(), batch(3));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "too many records in one request (at most 2)\n");
    EXPECT_EQ(registrations_of(server, "limited-a.test"), 1);
    EXPECT_EQ(registrations_of(server, "limited-c.test"), 0);
}

} // namespace
