// lic_http_client against real servers on loopback: kel-lic-server over HTTP
// and HTTPS, and the scriptable stub for the answers a broken or hostile
// server may give.
#include "kellicextreg/lic_http_client.h"

#include "client_run.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/server_records.h"
#include "support/stub_http_server.h"
#include "transport/registration_body.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

lic_info_coll batch_of_two()
{
    app_fields first;
    app_fields second;
    second.version = "R24";
    second.gui_index = 1;
    second.reg_index = 1;
    lic_info_array data;
    data.add(make_application(first));
    data.add(make_application(second));
    lic_info_coll request;
    request.add_array("Data", data);
    return request;
}

server_setup tls_setup()
{
    server_setup setup;
    setup.tls = true;
    return setup;
}

// A record `request` must leave alone when it fails.
lic_info_coll untouched_out()
{
    lic_info_coll out("caller");
    out.add_integer("Marker", 7);
    return out;
}

struct exchange_result : client_run {
    lic_info_coll out = untouched_out();
};

exchange_result exchange(const lic_info_coll& request = batch_of_two())
{
    exchange_result r;
    static_cast<client_run&>(r) = run_client(request, r.out);
    return r;
}

int cancel_prompt(void*, int, KELUString&, KELUString&, KELUString&, int&)
{
    return 0;
}

class http_client : public ::testing::Test {
protected:
    // The default prompt would ask on the terminal of whoever runs the tests.
    void SetUp() override { kel_lic_set_http_proxy_prompt(cancel_prompt, nullptr); }
    void TearDown() override { kel_lic_set_http_proxy_prompt(nullptr, nullptr); }

    cleared_client_settings cleared_;
};

TEST_F(http_client, registers_a_batch_with_kel_lic_server_over_http)
{
    server_process server;
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const exchange_result r = exchange();
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_STREQ(r.out.get_name(), "caller");
    EXPECT_EQ(r.out.find("Marker"), nullptr);
    EXPECT_EQ(integer_field(returned(r.out, 0), "RESULT"), 0);
    EXPECT_EQ(integer_field(returned(r.out, 1), "RESULT"), 0);
    EXPECT_GT(integer_field(returned(r.out, 0), "RegSerial"), 0);
}

TEST_F(http_client, https_trusts_the_extra_ca_beside_the_system_store)
{
    server_process server(tls_setup());
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);
    {
        const scoped_env ca("KEL_LIC_CA_FILE", server.ca_cert().string());
        const exchange_result r = exchange();
        ASSERT_EQ(r.result, 1) << r.err;
        EXPECT_EQ(integer_field(returned(r.out, 1), "RESULT"), 0);
    }
    // Without it, and with a CA that did not sign the server, the check fails.
    const temp_dir other;
    const tls_material foreign = make_tls_material(other.path());
    for (const std::optional<std::string>& ca :
         {std::optional<std::string>(), std::optional(foreign.ca_cert.string())}) {
        const scoped_env set_ca("KEL_LIC_CA_FILE", ca);
        const exchange_result r = exchange();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, "HttpSendRequest failed (12045)\n");
        EXPECT_EQ(r.out.find("Marker") != nullptr, true);
    }
}

// The bundle libcurl trusts when no CA file is given.
std::string default_ca_bundle()
{
    std::string path;
    if (CURL* probe = curl_easy_init()) {
        char* bundle = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr)
            path = bundle;
        curl_easy_cleanup(probe);
    }
    return path;
}

// Opens of one file seen through inotify, by any process (so a count is at
// most too high). Read after each step: equal events left unread are merged.
class open_counter {
public:
    explicit open_counter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            watching_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
    }
    ~open_counter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    open_counter(const open_counter&) = delete;
    open_counter& operator=(const open_counter&) = delete;

    bool watching() const { return watching_; }
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return opens_;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens_ += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    bool watching_ = false;
    int opens_ = 0;
};

TEST_F(http_client, system_bundle_is_not_read_again_for_every_exchange)
{
    // The server's own CA is not in the system store, so every exchange
    // checks the server against the whole system bundle and then fails.
    server_process server(tls_setup());
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const std::string bundle = default_ca_bundle();
    ASSERT_FALSE(bundle.empty());
    open_counter counter(bundle);
    ASSERT_TRUE(counter.watching()) << bundle;
    constexpr int exchanges = 5;
    for (int i = 0; i < exchanges; ++i) {
        EXPECT_EQ(exchange().err, "HttpSendRequest failed (12045)\n");
        counter.opens(); // read now: inotify merges equal events left unread
    }
    EXPECT_LE(counter.opens(), 2); // once, and room for another process
}

TEST_F(http_client, posts_one_http_1_0_form_request_per_connection)
{
    lic_info_coll reply;
    reply.add_integer("RESULT", 0);
    stub_http_server stub(http_response(200, transport::encode_reply_body(reply)));
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url("/tools/ilk_http_server?site=7"));
    const lic_info_coll request = batch_of_two();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exchange(request).result, 1);
    const std::vector<std::string> seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u); // the stub takes one request per connection
    const std::string& raw = seen[0];
    EXPECT_EQ(raw.rfind("POST /tools/ilk_http_server?site=7 HTTP/1.0\r\n", 0), 0u) << raw;
    EXPECT_THAT(raw, HasSubstr("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_THAT(raw, HasSubstr("\r\nUser-Agent: HTTP-POST\r\n"));
    EXPECT_THAT(raw, HasSubstr("\r\nAccept: */*\r\n"));
    EXPECT_THAT(raw, ::testing::Not(HasSubstr("Authorization")));
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), transport::encode_request_body(request));
}

TEST_F(http_client, broken_answers_give_their_line_and_leave_out_alone)
{
    lic_info_coll reply;
    reply.add_integer("RESULT", 0);
    const std::string good = transport::encode_reply_body(reply);
    const std::string value = good.substr(good.find('=') + 1);
    struct answer_case {
        const char* name;
        std::string response;
        const char* line;
    };
    const answer_case cases[] = {
        {"401", http_response(401, good), "Access denied by server\n"},
        {"500", http_response(500, good), "HTTP bad status\n"},
        {"404", http_response(404, good), "HTTP bad status\n"},
        {"redirect", http_response(302, "", "Location: http://127.0.0.1:1/\r\n"), "HTTP bad status\n"},
        {"no marker", http_response(200, "all fine\n"), ""},
        {"marker after byte 4096", http_response(200, std::string(4097, 'x') + good), ""},
        {"marker without =", http_response(200, "KelLicInfoData " + value), ""},
        {"3V alone", http_response(200, "KelLicInfoData=3V\n"), ""},
        {"foreign characters", http_response(200, "KelLicInfoData=3V%%%%\n"), ""},
        {"body over 16 MiB", http_response(200, good + std::string((16u << 20) + 1, 'x')), "HTTP bad status\n"},
        {"nothing at all", "", "HttpSendRequest failed (12152)\n"},
    };
    stub_http_server stub;
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.respond(c.response);
        const exchange_result r = exchange();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(r.out.find("Marker"), nullptr);
        EXPECT_STREQ(r.out.get_name(), "caller");
    }
}

TEST_F(http_client, slow_server_is_given_up_at_the_bound)
{
    lic_info_coll reply;
    reply.add_integer("RESULT", 0);
    stub_http_server stub;
    stub.respond(http_response(200, transport::encode_reply_body(reply)), 5s);
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
    const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", "400");
    const auto start = std::chrono::steady_clock::now();
    const exchange_result r = exchange();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.out.find("Marker"), nullptr);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 400ms + 1500ms); // the bound and a margin to stop the transfer
}

TEST_F(http_client, proxy_variables_of_the_environment_are_not_used)
{
    lic_info_coll reply;
    reply.add_integer("RESULT", 0);
    stub_http_server server(http_response(200, transport::encode_reply_body(reply)));
    stub_http_server env_proxy(http_response(500, ""));
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(env_proxy.port());
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env a("http_proxy", proxy_url);
    const scoped_env b("https_proxy", proxy_url);
    const scoped_env c("HTTPS_PROXY", proxy_url);
    const scoped_env d("ALL_PROXY", proxy_url);
    const scoped_env e("all_proxy", proxy_url);
    const scoped_env f("NO_PROXY", "");
    EXPECT_EQ(exchange().result, 1);
    EXPECT_TRUE(env_proxy.requests().empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(http_client, bad_url_and_refused_connection_are_reported)
{
    {
        const scoped_env url("ILK_HTTP_SERVER_URL", "");
        const exchange_result r = exchange();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, "Bad URL format\n");
    }
    // A port nobody listens on: the send fails, and the prompt is cancelled.
    int port = 0;
    {
        const stub_http_server closed;
        port = closed.port();
    }
    const scoped_env url("ILK_HTTP_SERVER_URL", "http://127.0.0.1:" + std::to_string(port) + "/x");
    const exchange_result r = exchange();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "HttpSendRequest failed (12029)\n");
}

TEST_F(http_client, many_exchanges_on_several_threads)
{
    server_process server(tls_setup());
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env ca("KEL_LIC_CA_FILE", server.ca_cert().string());
    constexpr int threads = 4;
    constexpr int per_thread = 6;
    std::atomic<int> received{0};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&received, t] {
                for (int i = 0; i < per_thread; ++i) {
                    app_fields f;
                    f.mac = "00:11:22:33:44:" + std::to_string(10 + t);
                    f.gui_index = i;
                    lic_info_array data;
                    data.add(make_application(f));
                    lic_info_coll request;
                    request.add_array("Data", data);
                    lic_info_coll out;
                    lic_http_client client;
                    if (client.request(request, out) == 1 && integer_field(returned(out, 0), "RESULT") == 0)
                        ++received;
                }
            });
    }
    EXPECT_EQ(received.load(), threads * per_thread);
}

} // namespace
} // namespace kel::test
