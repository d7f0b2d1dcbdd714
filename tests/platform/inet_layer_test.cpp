// The inet layer's pure parts: libcurl results to error numbers, and URL
// splitting as the client's construction uses it.
#include "kellicextreg/lic_http_client.h"
#include "platform/inet_errors.h"
#include "platform/inet_url.h"
#include "support/scoped_env.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace kel::test {
namespace {

// The verify column is nonzero only in the CURLE_PEER_FAILED_VERIFICATION rows, where it alone
// splits one libcurl result into 12045, 12037, 12170, 12038 and 12169; every other row passes 0,
// so their number depends on the CURLcode alone.
TEST(inet_errors, curl_results_map_to_their_numbers)
{
    struct mapping {
        CURLcode code;
        long verify;
        std::uint32_t number;
    };
    const mapping table[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, 12007},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, 12007},
        {CURLE_COULDNT_CONNECT, 0, 12029},
        {CURLE_OPERATION_TIMEDOUT, 0, 12002},
        {CURLE_ABORTED_BY_CALLBACK, 0, 12017},
        {CURLE_URL_MALFORMAT, 0, 12005},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, 12006},
        {CURLE_GOT_NOTHING, 0, 12152},
        {CURLE_WEIRD_SERVER_REPLY, 0, 12152},
        {CURLE_RECV_ERROR, 0, 12031},
        {CURLE_SEND_ERROR, 0, 12030},
        {CURLE_PARTIAL_FILE, 0, 12030},
        {CURLE_SSL_CONNECT_ERROR, 0, 12157},
        {CURLE_SSL_CACERT_BADFILE, 0, 12045},
        {CURLE_PEER_FAILED_VERIFICATION, 20, 12045}, // unable to get local issuer
        {CURLE_PEER_FAILED_VERIFICATION, 19, 12045}, // self-signed in chain
        {CURLE_PEER_FAILED_VERIFICATION, 10, 12037}, // expired
        {CURLE_PEER_FAILED_VERIFICATION, 9, 12037},  // not yet valid
        {CURLE_PEER_FAILED_VERIFICATION, 23, 12170}, // revoked
        {CURLE_PEER_FAILED_VERIFICATION, 62, 12038}, // host name mismatch
        {CURLE_PEER_FAILED_VERIFICATION, 0, 12038},  // libcurl's own name check
        {CURLE_PEER_FAILED_VERIFICATION, 7, 12169},  // bad signature
        {CURLE_OUT_OF_MEMORY, 0, 12004},
        {CURLE_FTP_WEIRD_PASV_REPLY, 0, 12004}, // anything else: the fallback
    };
    for (const auto& m : table) {
        // libcurl's own text for the code is attached to any failing expectation, so the table row
        // that broke can be identified without an index.
        SCOPED_TRACE(curl_easy_strerror(m.code));
        EXPECT_EQ(inet::error_from_curl(m.code, m.verify), m.number);
    }
}

// Each case sets ILK_HTTP_SERVER_URL before constructing the client, since the client parses the
// URL in its constructor. The scheme is matched without regard to case and picks the default port
// (80, or 443 for https) and one of two flag values. An explicit port overrides the default, user
// info and fragment are dropped, the query stays in the object name without its leading slash, and
// an ftp URL is taken like http.
TEST(inet_url, client_takes_its_parts_from_the_url)
{
    struct url_case {
        const char* url;
        const char* host;
        const char* object;
        std::uint16_t port;
        std::uint32_t flags;
    };
    const url_case cases[] = {
        {"http://reg.example.test/tools/ilk_http_server", "reg.example.test", "tools/ilk_http_server", 80, 0x84000000},
        {"HTTPS://reg.example.test/x", "reg.example.test", "x", 443, 0x84800000},
        {"https://reg.example.test:8443/x", "reg.example.test", "x", 8443, 0x84800000},
        {"http://127.0.0.1:8080/a/b?c=d&e=f", "127.0.0.1", "a/b?c=d&e=f", 8080, 0x84000000},
        {"https://user:pw@reg.example.test/x#frag", "reg.example.test", "x", 443, 0x84800000},
        {"http://reg.example.test", "reg.example.test", "", 80, 0x84000000},
        {"ftp://reg.example.test/a/../b", "reg.example.test", "a/../b", 80, 0x84000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const scoped_env url("ILK_HTTP_SERVER_URL", c.url);
        const lic_http_client client;
        EXPECT_EQ(client.bad_url(), 0);
        // server_url is the variable's text as given, upper-case scheme included, not a rebuilt
        // URL.
        EXPECT_EQ(client.server_url(), c.url);
        EXPECT_EQ(client.host_name(), c.host);
        EXPECT_EQ(client.object_name(), c.object);
        EXPECT_EQ(client.port(), c.port);
        EXPECT_EQ(client.request_flags(), c.flags);
    }
}

// Rejected URLs: empty, no scheme, a bare host and path, a port above 65535, a 256-character host,
// and a path of 256 characters counting its slash. Each leaves host, port and flags empty or zero
// while server_url still reports the text.
TEST(inet_url, unusable_urls_set_bad_url_only)
{
    const std::string long_host = "http://" + std::string(256, 'h') + "/x";
    const std::string long_path = "http://h/" + std::string(255, 'p'); // "/" plus 255 characters
    // 254 characters plus the slash make a 255-character path, one short of long_path, so together
    // they pin the limit between 255 and 256.
    const std::string longest_path = "http://h/" + std::string(254, 'p');
    for (const std::string& url : {std::string(""), std::string("no url"), std::string("reg.example.test/x"),
                                   std::string("http://h:99999/x"), long_host, long_path}) {
        SCOPED_TRACE(url);
        const scoped_env env("ILK_HTTP_SERVER_URL", url);
        const lic_http_client client;
        EXPECT_EQ(client.bad_url(), 1);
        EXPECT_EQ(client.server_url(), url);
        EXPECT_EQ(client.host_name(), "");
        EXPECT_EQ(client.port(), 0);
        EXPECT_EQ(client.request_flags(), 0u);
    }
    const scoped_env env("ILK_HTTP_SERVER_URL", longest_path);
    EXPECT_EQ(lic_http_client().bad_url(), 0);
}

// With the variable unset the client falls back to default_server_url, an https URL whose object
// is tools/ilk_http_server on port 443. Copy, move and assignment carry the parsed parts with
// them: after the variable names other.test:81, assigning from copy still gives 443, and only a
// newly constructed client picks up port 81 and object "y".
TEST(inet_url, default_url_and_value_semantics)
{
    const scoped_env env("ILK_HTTP_SERVER_URL", std::nullopt);
    lic_http_client client;
    EXPECT_EQ(client.server_url(), lic_http_client::default_server_url);
    EXPECT_EQ(client.object_name(), "tools/ilk_http_server");
    EXPECT_EQ(client.port(), 443);
    const lic_http_client copy(client);
    EXPECT_EQ(copy.host_name(), client.host_name());
    lic_http_client moved(std::move(client));
    EXPECT_EQ(moved.port(), 443);
    const scoped_env other("ILK_HTTP_SERVER_URL", "http://other.test:81/y");
    lic_http_client assigned;
    assigned = copy;
    EXPECT_EQ(assigned.host_name(), copy.host_name());
    EXPECT_EQ(assigned.port(), 443);
    assigned = lic_http_client();
    EXPECT_EQ(assigned.port(), 81);
    EXPECT_EQ(assigned.object_name(), "y");
}

} // namespace
} // namespace kel::test
