// lic_http_client through a real proxy (tinyproxy with Basic authentication)
// and the proxy prompt, with a server that does not resolve in a probe
// process of its own.
#include "kellicextreg/lic_http_client.h"

#include "client_run.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "platform/inet_curl.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/server_records.h"
#include "support/stub_http_server.h"
#include "support/tinyproxy_process.h"
#include "platform/inet_errors.h"
#include "transport/proxy_settings.h"
#include "transport/registration_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One user and password pair configures the authenticating tinyproxy and is also what the tests
// put in the environment or hand to the prompt. Because the password is a distinctive string,
// searching streams, logs and memory for it only finds real copies of it.
const proxy_credentials credentials{"kel-user", "Pr0xy-S3cret-Word"};

// Builds a request with a "Data" array holding one application record. Both `exchange` and the raw
// inet-layer test build their body from it, so every path sends the same registration.
lic_info_coll one_application()
{
    lic_info_array data;
    data.add(make_application({}));
    lic_info_coll request;
    request.add_array("Data", data);
    return request;
}

// Runs the client on that request and discards the reply. Callers look only at the result code and
// at what the run wrote to its error and output streams.
client_run exchange()
{
    lic_info_coll reply;
    return run_client(one_application(), reply);
}

// A 200 response whose body encodes a reply with RESULT 0. The stub proxy sends it back for any
// request, and the probe test expects it to count as a successful exchange (result=1).
std::string good_reply()
{
    lic_info_coll reply;
    reply.add_integer("RESULT", 0);
    return http_response(200, transport::encode_reply_body(reply));
}

// Each test gets its own credential-checking tinyproxy and `cleared_client_settings`. TearDown
// resets the prompt callback to null, so a callback registered with a test's local state is not
// called after that state is gone.
class http_proxy : public ::testing::Test {
protected:
    void TearDown() override { kel_lic_set_http_proxy_prompt(nullptr, nullptr); }

    tinyproxy_process proxy_{credentials};
    cleared_client_settings cleared_;
};

// The first exchange has no PROXY variable and must bypass the proxy, so the target path is absent
// from its log. Once PROXY and the credentials are set, the same target must show up there.
// `target` is ":<port>/tools/ilk_http_server", the tail of the absolute URL a proxy logs.
TEST_F(http_proxy, exchange_goes_through_the_named_proxy_only)
{
    server_process server;
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const std::string target = ":" + std::to_string(server.port()) + "/tools/ilk_http_server";
    ASSERT_EQ(exchange().result, 1);
    EXPECT_THAT(proxy_.log(), Not(HasSubstr(target)));

    const scoped_env name("PROXY", proxy_.address());
    const scoped_env user("PROXY_USER", credentials.user);
    const scoped_env password("PROXY_PASSWORD", credentials.password);
    const client_run r = exchange();
    EXPECT_EQ(r.result, 1) << r.err << proxy_.log();
    EXPECT_THAT(proxy_.log(), HasSubstr(target));
    EXPECT_THAT(r.err + r.output, Not(HasSubstr(credentials.password)));
}

// Three cases: no credentials, a user without a password, and a wrong password. tinyproxy answers
// 407 in the first case and 401 in the other two, and these map to two different client error
// lines.
TEST_F(http_proxy, missing_or_wrong_credentials_get_the_proxy_refusal)
{
    server_process server;
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env name("PROXY", proxy_.address());
    struct credential_case {
        std::optional<std::string> user;
        std::optional<std::string> password;
        const char* line;
    };
    // tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
    const credential_case cases[] = {{std::nullopt, std::nullopt, "HTTP bad status\n"},
                                     {credentials.user, std::nullopt, "Access denied by server\n"},
                                     {credentials.user, "wrong-password", "Access denied by server\n"}};
    // The `scoped_env` objects live inside the loop body, so each case's variables are restored
    // before the next case sets its own.
    for (const auto& c : cases) {
        const scoped_env user("PROXY_USER", c.user);
        const scoped_env password("PROXY_PASSWORD", c.password);
        const client_run r = exchange();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, c.line);
        EXPECT_THAT(r.err + r.output, Not(HasSubstr("wrong-password")));
    }
}

// With an https server URL, the client has to open a CONNECT tunnel through the plain proxy. The
// proxy log shows the CONNECT to the server's loopback port.
TEST_F(http_proxy, https_goes_through_a_connect_tunnel)
{
    server_setup tls;
    tls.tls = true;
    server_process server(tls);
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env ca("KEL_LIC_CA_FILE", server.ca_cert().string());
    // "https://" in front of the proxy names the same plain HTTP proxy.
    const scoped_env name("PROXY", "https://" + proxy_.address());
    const scoped_env user("PROXY_USER", credentials.user);
    {
        const scoped_env password("PROXY_PASSWORD", credentials.password);
        const client_run r = exchange();
        EXPECT_EQ(r.result, 1) << r.err << proxy_.log();
        EXPECT_THAT(proxy_.log(), HasSubstr("CONNECT 127.0.0.1:" + std::to_string(server.port())));
    }
    const scoped_env password("PROXY_PASSWORD", "wrong-password");
    const client_run refused = exchange();
    EXPECT_EQ(refused.result, 0);
    // tinyproxy refuses a tunnel with wrong credentials with 401.
    EXPECT_EQ(refused.err, "Access denied by server\n");
}

// Answers the prompt with the test's proxy and counts the calls.
struct prompt_state {
    // Owned strings keep the `c_str()` pointers valid for as long as the callback can be called,
    // which is the whole test.
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    int calls = 0;
};

// Always confirms by returning 1. It fills every out-parameter from the state and counts each
// call, so tests can check exactly how often the client asked.
int answer_with_proxy(void* context, int, KELUString& user, KELUString& password, KELUString& host, int& port)
{
    auto* s = static_cast<prompt_state*>(context);
    ++s->calls;
    host = KELUString(s->host.c_str());
    port = s->port;
    user = KELUString(s->user.c_str());
    password = KELUString(s->password.c_str());
    return 1;
}

// A server that closes without answering gives send failure 12152. Without FORCE_PROXY_PROMPT,
// that failure leaves the prompt uncalled. With the variable set, the prompt is called once and
// the retry goes through the real proxy. The proxy forwards to the same silent server and answers
// with an error status, hence "HTTP bad status".
TEST_F(http_proxy, forced_prompt_after_any_send_failure_supplies_the_proxy_and_its_credentials)
{
    stub_http_server silent(""); // closes without an answer
    const scoped_env url("ILK_HTTP_SERVER_URL", silent.url());
    prompt_state prompt{"127.0.0.1", proxy_.port(), credentials.user, credentials.password, 0};
    kel_lic_set_http_proxy_prompt(answer_with_proxy, &prompt);
    {
        const client_run r = exchange();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, "HttpSendRequest failed (12152)\n");
        EXPECT_EQ(prompt.calls, 0);
    }
    const scoped_env force("FORCE_PROXY_PROMPT", "");
    // The second attempt goes through the authenticating proxy to the same
    // silent server; the proxy answers that with an error status.
    const client_run r = exchange();
    EXPECT_EQ(prompt.calls, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "HTTP bad status\n");
    EXPECT_THAT(proxy_.log(), HasSubstr(":" + std::to_string(silent.port()) + "/tools/ilk_http_server"));
    EXPECT_THAT(r.err + r.output, Not(HasSubstr(credentials.password)));
}

TEST_F(http_proxy, unresolvable_server_reaches_the_prompt_whose_proxy_is_used)
{
    // The stub plays the proxy: it answers whatever it is asked.
    stub_http_server proxy_stub(good_reply());
    const scoped_env url("ILK_HTTP_SERVER_URL", "http://kel-server.test:8080/tools/ilk_http_server");
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        const scoped_env forced("FORCE_PROXY_PROMPT", force ? std::optional<std::string>("1") : std::nullopt);
        const command_result r = run_command({KEL_HTTP_PROBE_PATH, "--isolate-names", "--prompt", " 127.0.0.1 ",
                                              std::to_string(proxy_stub.port()), "probe-user", credentials.password});
        EXPECT_EQ(r.out, "result=1 prompts=1\n") << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(credentials.password)));
    }
    // Two probe runs mean two requests. The first request line carries the absolute URL, which
    // shows the client really spoke to the stub as a proxy.
    const std::vector<std::string> seen = proxy_stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("POST http://kel-server.test:8080/tools/ilk_http_server HTTP/1.0\r\n", 0), 0u) << seen[0];

    // Cancelled: the resolution error stands.
    const command_result cancelled = run_command({KEL_HTTP_PROBE_PATH, "--isolate-names"});
    EXPECT_EQ(cancelled.out, "result=0 prompts=1\n");
    EXPECT_EQ(cancelled.err, "HttpSendRequest failed (12007)\n");
}

// A server on this machine is never behind a proxy: a refused connection
// there asks nobody for one, unless the prompt is forced.
TEST_F(http_proxy, a_refused_server_on_loopback_never_asks_for_a_proxy)
{
    // Port 1 on each loopback spelling (IPv4, name, IPv6) refuses the connection, and none of them
    // may call the prompt.
    for (const char* url : {"http://127.0.0.1:1/tools/ilk_http_server", "http://localhost:1/tools/ilk_http_server",
                            "http://[::1]:1/tools/ilk_http_server"}) {
        SCOPED_TRACE(url);
        const scoped_env server("ILK_HTTP_SERVER_URL", url);
        const command_result r = run_command({KEL_HTTP_PROBE_PATH});
        EXPECT_EQ(r.out, "result=0 prompts=0\n") << r.err;
    }
    const scoped_env server("ILK_HTTP_SERVER_URL", "http://127.0.0.1:1/tools/ilk_http_server");
    const scoped_env forced("FORCE_PROXY_PROMPT", "1");
    EXPECT_EQ(run_command({KEL_HTTP_PROBE_PATH}).out, "result=0 prompts=1\n");
    // For contrast, the same cannot_connect error on a non-loopback host does call for the prompt.
    EXPECT_TRUE(kel::transport::wants_proxy_prompt(inet::error::cannot_connect, "reg.example.com"));
}

// Both the real password and a wrong one are checked. This way a password is caught in the output
// whether or not the proxy accepts it.
TEST_F(http_proxy, environment_password_is_absent_from_every_stream_of_the_process)
{
    server_process server;
    const scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    const scoped_env name("PROXY", proxy_.address());
    const scoped_env user("PROXY_USER", credentials.user);
    for (const std::string& password : {credentials.password, std::string("not-the-Pr0xy-password")}) {
        const scoped_env set("PROXY_PASSWORD", password);
        const command_result r = run_command({KEL_HTTP_PROBE_PATH});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_THAT(r.out + r.err, Not(HasSubstr(password)));
    }
}

// Drives the inet layer directly: it opens a proxy-type session and connects to the server's
// loopback port. The only credential is the Basic header from `basic_proxy_authorization`. A 200
// status shows tinyproxy accepted that header, both for a plain request and, with flag_secure, for
// a tunnel.
TEST_F(http_proxy, basic_header_of_the_inet_layer_reaches_the_proxy_and_the_tunnel)
{
    // The fallback path, run over the real layer: no proxy options, only the
    // header, for plain HTTP and for a CONNECT tunnel.
    server_setup tls;
    tls.tls = true;
    server_process https_server(tls);
    server_process http_server;
    const scoped_env ca("KEL_LIC_CA_FILE", https_server.ca_cert().string());
    transport::proxy_choice choice;
    choice.user.emplace(credentials.user);
    choice.password.emplace(credentials.password);
    const transport::secret_text header = transport::basic_proxy_authorization(choice);
    const std::string body = transport::encode_request_body(one_application());
    for (const server_process* server : {&http_server, &https_server}) {
        const bool secure = server == &https_server;
        SCOPED_TRACE(secure);
        auto interface = inet::curl_inet_api().open("HTTP-POST", inet::access_type::proxy, proxy_.address());
        ASSERT_TRUE(interface);
        auto connection = interface->connect("127.0.0.1", static_cast<std::uint16_t>(server->port()));
        ASSERT_TRUE(connection);
        auto request = connection->open_request("POST", "tools/ilk_http_server", "HTTP/1.0",
                                                inet::flag_reload | (secure ? inet::flag_secure : 0u));
        ASSERT_TRUE(request);
        ASSERT_TRUE(request->add_headers(header.str()));
        inet::transfer_control control;
        // The 20-second deadline bounds each send, so a stalled proxy fails the test instead of
        // hanging it. A send return of 0 means success.
        control.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ASSERT_EQ(request->send("Content-Type: application/x-www-form-urlencoded", body, control), 0u);
        EXPECT_EQ(request->query_status(), 200u) << proxy_.log();
    }
}

// The probe scans its own heap and anonymous memory after the exchange. The password given to
// --count-copies lives in the arguments on the stack, which the scan leaves out.
// FORCE_PROXY_PROMPT is set for every run, yet the first run expects prompts=0 because its
// exchange succeeds.
TEST_F(http_proxy, no_copy_of_the_password_is_left_in_memory_after_the_exchange)
{
    server_process http_server;
    server_setup tls;
    tls.tls = true;
    server_process https_server(tls);
    const scoped_env ca("KEL_LIC_CA_FILE", https_server.ca_cert().string());
    const scoped_env user("PROXY_USER", credentials.user);
    const scoped_env force("FORCE_PROXY_PROMPT", "");
    for (const server_process* server : {&http_server, &https_server}) {
        const scoped_env url("ILK_HTTP_SERVER_URL", server->url());
        {
            // From the environment (which itself lies on the stack, outside the scan).
            const scoped_env name("PROXY", proxy_.address());
            const scoped_env password("PROXY_PASSWORD", credentials.password);
            const command_result r = run_command({KEL_HTTP_PROBE_PATH, "--count-copies", credentials.password});
            EXPECT_EQ(r.out, "result=1 prompts=0 copies=0\n") << r.err;
        }
        // From the prompt, after a first attempt through a proxy that does not exist.
        const scoped_env name("PROXY", "127.0.0.1:" + std::to_string(free_loopback_port()));
        const command_result r =
            run_command({KEL_HTTP_PROBE_PATH, "--prompt", "127.0.0.1", std::to_string(proxy_.port()), credentials.user,
                         credentials.password, "--count-copies", credentials.password});
        EXPECT_EQ(r.out, "result=1 prompts=1 copies=0\n") << r.err;
    }
}

} // namespace
} // namespace kel::test
