// The exchange's steps over the fixture double of the inet layer: what it
// asks of the layer, the line and the transport error of every failure, the
// proxy credentials and the proxy prompt.
#include "transport/http_exchange.h"

#include "inet_fixture.h"
#include "kellicextreg/lic_error_module.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/captured_output.h"
#include "support/scoped_env.h"
#include "transport/registration_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

int code(kel_lic_http_client_error index)
{
    return kellicextreg_lic_http_client_errmod.message_code(index);
}

lic_info_coll sample_request()
{
    lic_info_coll app;
    app.add_integer("ALKI", 1001);
    app.add_string("KelVersion", "R25");
    lic_info_array data;
    data.add(app);
    lic_info_coll request;
    request.add_array("Data", data);
    return request;
}

std::string reply_body(int result)
{
    lic_info_coll reply;
    reply.add_integer("RESULT", result);
    return transport::encode_reply_body(reply);
}

struct worker_run {
    kel::bracket_outcome outcome;
    int received = 0;
    lic_info_coll reply;
    std::string err;
    std::vector<std::string> log;
};

// What the installed test prompt answers, and how often it was asked.
struct prompt_answer {
    int confirm = 0;
    const char* host = "";
    int port = 0;
    const char* user = "";
    const char* password = "";
    int calls = 0;
};

int answer_prompt(void* context, int time_left_ms, KELUString& user, KELUString& password, KELUString& host, int& port)
{
    auto* a = static_cast<prompt_answer*>(context);
    ++a->calls;
    EXPECT_GT(time_left_ms, 0);
    user = KELUString(a->user);
    password = KELUString(a->password);
    host = KELUString(a->host);
    port = a->port;
    return a->confirm;
}

class exchange_steps : public ::testing::Test {
protected:
    void SetUp() override { kel_lic_set_http_proxy_prompt(answer_prompt, &prompt_); }
    void TearDown() override { kel_lic_set_http_proxy_prompt(nullptr, nullptr); }

    worker_run run(inet_script script, const std::string& url = "https://reg.example.test/tools/ilk_http_server")
    {
        const scoped_env server("ILK_HTTP_SERVER_URL", url);
        const lic_http_client client;
        inet_fixture inet(std::move(script));
        const lic_info_coll request = sample_request();
        worker_run r;
        transport::http_exchange block{&client, &request, &r.reply, 0};
        {
            const captured_output err(2);
            r.outcome = transport::request_worker(&block, {inet, {}});
            r.err = err.text();
        }
        r.received = block.received;
        r.log = inet.log();
        last_body_ = inet.sent_body();
        return r;
    }

    prompt_answer prompt_;
    std::string last_body_;
    cleared_client_settings cleared_;
};

TEST_F(exchange_steps, direct_exchange_posts_the_encoded_request_and_parses_the_reply)
{
    inet_script script;
    script.body = "text before\n" + reply_body(0) + "text after\n";
    const worker_run r = run(script);
    EXPECT_TRUE(r.outcome.completed);
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(r.err, "");
    ASSERT_NE(r.reply.find("RESULT"), nullptr);
    EXPECT_THAT(r.log, ElementsAre("open HTTP-POST direct", "connect reg.example.test:443",
                                   "request POST tools/ilk_http_server HTTP/1.0 84800000",
                                   "send Content-Type: application/x-www-form-urlencoded", "close request",
                                   "close connection", "close interface"));
    EXPECT_EQ(last_body_, transport::encode_request_body(sample_request()));
    EXPECT_EQ(last_body_.rfind("3V", 0), 0u);
}

TEST_F(exchange_steps, each_failing_step_writes_its_line_and_raises_its_error)
{
    struct failing_step {
        const char* name;
        void (*set)(inet_script&);
        const char* line;
        kel_lic_http_client_error error;
    };
    const failing_step steps[] = {
        {"open", [](inet_script& s) { s.fail_open = true; }, "InternetOpen failed\n", KEL_LIC_INTERNET_OPEN_FAILED},
        {"connect", [](inet_script& s) { s.fail_connect = true; }, "InternetConnect failed\n",
         KEL_LIC_INTERNET_CONNECT_FAILED},
        {"open request", [](inet_script& s) { s.fail_open_request = true; }, "HttpOpenRequest failed\n",
         KEL_LIC_HTTP_OPEN_REQUEST_FAILED},
        {"send", [](inet_script& s) { s.send_results = {12002}; }, "HttpSendRequest failed (12002)\n",
         KEL_LIC_HTTP_SEND_REQUEST_FAILED},
        {"status query", [](inet_script& s) { s.status.reset(); }, "HttpQueryInfo failed\n",
         KEL_LIC_HTTP_QUERY_INFO_FAILED},
        {"401", [](inet_script& s) { s.status = 401; }, "Access denied by server\n", KEL_LIC_ACCESS_DENIED_BY_SERVER},
        {"500", [](inet_script& s) { s.status = 500; }, "HTTP bad status\n", KEL_LIC_HTTP_BAD_STATUS},
        {"404", [](inet_script& s) { s.status = 404; }, "HTTP bad status\n", KEL_LIC_HTTP_BAD_STATUS},
        {"body over the cap", [](inet_script& s) { s.over_limit = true; }, "HTTP bad status\n",
         KEL_LIC_HTTP_BAD_STATUS},
        {"first read", [](inet_script& s) { s.fail_read = 0; }, "InternetReadFile failed\n",
         KEL_LIC_INTERNET_READ_FILE_FAILED},
        {"read after the one holding the reply", [](inet_script& s) { s.fail_read = 1; }, "InternetReadFile failed\n",
         KEL_LIC_INTERNET_READ_FILE_FAILED},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        inet_script script;
        script.body = reply_body(0);
        step.set(script);
        const worker_run r = run(script);
        EXPECT_EQ(r.err, step.line);
        EXPECT_EQ(r.outcome.error_number, code(step.error));
        EXPECT_EQ(r.received, 0);
    }
    EXPECT_EQ(prompt_.calls, 0);
}

TEST_F(exchange_steps, handles_are_closed_after_a_failure_behind_the_send)
{
    for (const std::optional<std::uint32_t> status :
         {std::optional<std::uint32_t>(500), std::optional<std::uint32_t>()}) {
        inet_script script;
        script.status = status;
        const worker_run r = run(script);
        EXPECT_THAT(std::vector<std::string>(r.log.end() - 3, r.log.end()),
                    ElementsAre("close request", "close connection", "close interface"));
    }
}

TEST_F(exchange_steps, bad_url_is_reported_before_anything_is_opened)
{
    for (const char* url : {"", "not a url", "reg.example.test/x", "http://h/x?q=1&bad path"}) {
        SCOPED_TRACE(url);
        const worker_run r = run({}, url);
        EXPECT_EQ(r.err, "Bad URL format\n");
        EXPECT_EQ(r.outcome.error_number, code(KEL_LIC_BAD_URL_FORMAT));
        EXPECT_TRUE(r.log.empty());
    }
}

TEST_F(exchange_steps, close_failures_write_their_lines_and_keep_a_received_reply)
{
    inet_script script;
    script.body = reply_body(0);
    script.fail_close_request = true;
    script.fail_close_interface = true;
    const worker_run r = run(script);
    EXPECT_EQ(r.err, "InternetCloseHandle on request failed\nInternetCloseHandle on HTTP interface failed\n");
    EXPECT_EQ(r.outcome.error_number, code(KEL_LIC_INTERNET_CLOSE_HANDLE_REQ_FAILED));
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(r.log.back(), "close interface");
}

TEST_F(exchange_steps, close_failure_after_a_failed_send_ends_the_exchange_with_its_error)
{
    inet_script script;
    script.send_results = {12029};
    script.fail_close_connection = true;
    const worker_run r = run(script);
    EXPECT_EQ(r.err, "InternetCloseHandle on connection failed\n");
    EXPECT_EQ(r.outcome.error_number, code(KEL_LIC_INTERNET_CLOSE_HANDLE_CONN_FAILED));
    EXPECT_EQ(prompt_.calls, 0);
}

TEST_F(exchange_steps, replies_without_a_usable_value_give_no_reply_and_no_line)
{
    const std::string good = reply_body(0);
    const std::string value = good.substr(good.find('=') + 1);
    struct body_case {
        const char* name;
        std::string body;
        std::size_t first_chunk;
        std::size_t chunk;
        int received;
    };
    const body_case cases[] = {
        {"value after text", "x=1\n" + good, 4096, 4096, 1},
        {"value read in small chunks", good, 20, 7, 1},
        {"no marker", "nothing here\n", 4096, 4096, 0},
        {"marker after byte 4096", std::string(4100, 'a') + good, 4096, 4096, 0},
        {"marker beyond a short first read", std::string(20, 'a') + good, 16, 4096, 0},
        {"marker split by the first read", good, 10, 4096, 0},
        {"marker behind a zero byte", std::string("a\0b", 3) + good, 4096, 4096, 0},
        {"marker without =", "KelLicInfoData " + value, 4096, 4096, 0},
        {"= only in the second chunk", "KelLicInfoData" + std::string(4082, ' ') + "=" + value, 4096, 4096, 0},
        {"foreign characters", "KelLicInfoData=3V!!!!\n", 4096, 4096, 0},
        {"version only", "KelLicInfoData=3V\n", 4096, 4096, 0},
        {"no version", "KelLicInfoData=xyz\n", 4096, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inet_script script;
        script.body = c.body;
        script.first_chunk = c.first_chunk;
        script.chunk = c.chunk;
        const worker_run r = run(script);
        EXPECT_EQ(r.received, c.received);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(exchange_steps, environment_proxy_credentials_go_as_options)
{
    const scoped_env proxy("PROXY", "http://proxy.test:3128");
    const scoped_env user("PROXY_USER", "alice");
    {
        const scoped_env password("PROXY_PASSWORD", "s3cret");
        const worker_run r = run({});
        EXPECT_THAT(r.log, ::testing::IsSupersetOf({"open HTTP-POST proxy http://proxy.test:3128", "proxy user alice",
                                                    "proxy password s3cret"}));
        EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                                [](const std::string& e) { return e.rfind("add headers", 0) == 0; }),
                  0);
    }
    const worker_run without_password = run({});
    EXPECT_THAT(without_password.log, ::testing::Contains("proxy user alice"));
    EXPECT_THAT(without_password.log, Not(::testing::Contains(HasSubstr("proxy password"))));
}

TEST_F(exchange_steps, proxy_name_longer_than_255_characters_is_cut)
{
    const std::string name = "proxy.test:3128" + std::string(300, 'x');
    const scoped_env proxy("PROXY", name);
    const worker_run r = run({});
    EXPECT_EQ(r.log.front(), "open HTTP-POST proxy " + name.substr(0, 255));
}

TEST_F(exchange_steps, credentials_without_a_proxy_are_ignored)
{
    const scoped_env user("PROXY_USER", "alice");
    const scoped_env password("PROXY_PASSWORD", "s3cret");
    const worker_run r = run({});
    EXPECT_EQ(r.log.front(), "open HTTP-POST direct");
    EXPECT_THAT(r.log, Not(::testing::Contains(HasSubstr("proxy"))));
}

TEST_F(exchange_steps, basic_header_is_the_fallback_when_the_options_fail)
{
    const scoped_env proxy("PROXY", "proxy.test:3128");
    const scoped_env user("PROXY_USER", "Aladdin");
    const scoped_env password("PROXY_PASSWORD", "open sesame");
    for (const bool user_fails : {true, false}) {
        inet_script script;
        script.fail_set_user = user_fails;
        script.fail_set_password = !user_fails;
        const worker_run r = run(script);
        EXPECT_THAT(r.log,
                    ::testing::Contains("add headers Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"));
    }
    inet_script failing;
    failing.fail_set_user = true;
    failing.fail_add_headers = true;
    const worker_run r = run(failing);
    EXPECT_EQ(r.err, "HttpAddRequestHeaders failed\n");
    EXPECT_EQ(r.outcome.error_number, code(KEL_LIC_HTTP_ADD_REQ_HEADERS_FAILED));
}

TEST_F(exchange_steps, long_credentials_make_a_whole_basic_header)
{
    const std::string user(300, 'u');
    const std::string password(5000, 'p');
    const scoped_env proxy("PROXY", "proxy.test:3128");
    const scoped_env u("PROXY_USER", user);
    const scoped_env p("PROXY_PASSWORD", password);
    inet_script script;
    script.fail_set_user = true;
    const worker_run r = run(script);
    const auto header =
        std::find_if(r.log.begin(), r.log.end(), [](const std::string& e) { return e.rfind("add headers", 0) == 0; });
    ASSERT_NE(header, r.log.end());
    // Base64 of 5301 bytes is 7068 characters.
    EXPECT_EQ(header->size(), std::string("add headers Proxy-Authorization: Basic \r\n").size() + 7068);
}

TEST_F(exchange_steps, connection_errors_lead_to_the_prompt_whose_answer_is_used)
{
    prompt_ = {1, "  proxy.corp.example.com ", 8080, " bob ", "pw", 0};
    inet_script script;
    script.send_results = {12007};
    script.body = reply_body(0);
    const worker_run r = run(script);
    EXPECT_EQ(prompt_.calls, 1);
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.log, ::testing::IsSupersetOf({"open HTTP-POST direct",
                                                "open HTTP-POST proxy https://proxy.corp.example.com:8080",
                                                "proxy user bob", "proxy password pw"}));
}

TEST_F(exchange_steps, prompt_follows_the_error_list_and_force_prompt)
{
    struct prompt_case {
        std::uint32_t error;
        bool force;
        int calls;
    };
    const prompt_case cases[] = {{12007, false, 1}, {12029, false, 1}, {12210, false, 1}, {12228, false, 1},
                                 {12002, false, 0}, {12045, false, 0}, {12002, true, 1},  {12045, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const scoped_env force("FORCE_PROXY_PROMPT", c.force ? std::optional<std::string>("") : std::nullopt);
        prompt_ = {};
        inet_script script;
        script.send_results = {c.error};
        const worker_run r = run(script);
        EXPECT_EQ(prompt_.calls, c.calls);
        EXPECT_EQ(r.err, "HttpSendRequest failed (" + std::to_string(c.error) + ")\n");
    }
}

TEST_F(exchange_steps, status_failures_never_prompt)
{
    const scoped_env force("FORCE_PROXY_PROMPT", "1");
    inet_script script;
    script.status = 404;
    const worker_run r = run(script);
    EXPECT_EQ(prompt_.calls, 0);
    EXPECT_EQ(r.err, "HTTP bad status\n");
}

TEST_F(exchange_steps, cancel_or_blank_host_leaves_the_first_error_and_one_prompt_at_most)
{
    struct cancel_case {
        prompt_answer answer;
        std::vector<std::uint32_t> sends;
        const char* line;
        std::size_t opens;
    };
    const cancel_case cases[] = {
        {{0, "proxy.test", 3128, "", "", 0}, {12007}, "HttpSendRequest failed (12007)\n", 1},
        {{1, "   ", 3128, "", "", 0}, {12007}, "HttpSendRequest failed (12007)\n", 1},
        {{1, "proxy.test", 3128, "", "", 0}, {12007, 12029}, "HttpSendRequest failed (12029)\n", 2},
    };
    for (const auto& c : cases) {
        prompt_ = c.answer;
        inet_script script;
        script.send_results = c.sends;
        const worker_run r = run(script);
        EXPECT_EQ(prompt_.calls, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(r.log.begin(), r.log.end(),
                                                         [](const std::string& e) { return e.rfind("open", 0) == 0; })),
                  c.opens);
    }
}

TEST_F(exchange_steps, blank_prompted_user_and_password_count_as_absent)
{
    prompt_ = {1, "proxy.test", 3128, "  ", " ", 0};
    inet_script script;
    script.send_results = {12007};
    const worker_run r = run(script);
    EXPECT_THAT(r.log, Not(::testing::Contains(HasSubstr("proxy user"))));
    EXPECT_THAT(r.log, Not(::testing::Contains(HasSubstr("proxy password"))));
}

TEST_F(exchange_steps, record_errors_end_the_work_quietly)
{
    inet_script script;
    script.body = "KelLicInfoData=3V" + std::string(40, 'A') + "\n"; // decodes to zero bytes: nothing to parse
    const worker_run r = run(script);
    EXPECT_EQ(r.received, 0);
    EXPECT_FALSE(r.outcome.completed);
    EXPECT_EQ(r.outcome.error_number, 0);
}

TEST(exchange_bound, comes_from_the_environment_when_it_is_a_positive_number)
{
    const std::pair<std::optional<std::string>, long long> cases[] = {
        {std::nullopt, 60000}, {"250", 250}, {"0", 60000}, {"-5", 60000}, {"12ms", 60000}, {"", 60000}};
    for (const auto& [text, ms] : cases) {
        const scoped_env bound("KEL_LIC_HTTP_TIMEOUT_MS", text);
        EXPECT_EQ(transport::exchange_bound().count(), ms);
    }
}

} // namespace
} // namespace kel::test
