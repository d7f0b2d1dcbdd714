// check_server_connection: one exchange with a dummy request; any readable
// reply counts, whatever it says.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include "manager/manager_test_support.h"
#include "support/captured_output.h"
#include "support/stub_http_server.h"
#include "transport/registration_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kel::test {
namespace {

using ::testing::HasSubstr;

// The return code of one check_server_connection call, together with everything it wrote to
// descriptor 2 during that call.
struct check_outcome {
    int result = -1;
    std::string err;
};

// Standard error is captured only around the call, and its text is read before the capture object
// goes out of scope at the end of this function.
check_outcome check()
{
    check_outcome outcome;
    captured_output err(2);
    outcome.result = kel_lic_reg_mgr::check_server_connection();
    outcome.err = err.text();
    return outcome;
}

TEST(server_connection_check, real_server_answers_over_http_and_https)
{
    // Each scheme gets its own manager_world, so the server, its certificate and the client
    // settings never carry over from the HTTP pass to the HTTPS pass.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        manager_world world(tls);
        EXPECT_EQ(check().result, 1);
        // The dummy request is not an application: the server says so.
        EXPECT_THAT(world.server().log_with("POST"), HasSubstr("records=1 batch=0 results=30"));
    }
}

// The first reply below is a decodable refusal (RESULT 30) and still yields 1. A plain-text reply
// and a malformed URL both yield 0.
TEST(server_connection_check, only_a_readable_reply_counts)
{
    manager_world world;
    lic_info_coll refusal;
    refusal.add_integer("RESULT", 30);
    // The stub answers every request with this same body until respond() replaces it.
    stub_http_server stub(http_response(200, transport::encode_reply_body(refusal)));
    // Points the client at the stub instead of the world's server for the rest of this test.
    const scoped_env url("ILK_HTTP_SERVER_URL", stub.url());
    EXPECT_EQ(check().result, 1);
    ASSERT_EQ(stub.requests().size(), 1u);
    const std::string raw = stub.requests()[0];
    // The request body starts after the first blank line; adding 4 skips the "\r\n\r\n" separator
    // itself.
    const auto request = transport::decode_request_body(raw.substr(raw.find("\r\n\r\n") + 4));
    ASSERT_TRUE(request);
    // The dummy request carries a single application, at index 0 of its Data array.
    const lic_info_coll& app = request->find("Data")->get_array().get_coll(0);
    EXPECT_EQ(text_field(app.find("RetrievalData")->get_coll(), "EndUserCompany"), "DummyCompany");
    EXPECT_EQ(int_field(app.find("RetrievalData")->get_coll(), "ALKI"), 1);
    EXPECT_EQ(text_field(app.find("AdditionalData")->get_coll(), "HOSTNAME"), "DummyHostname");
    EXPECT_EQ(text_field(app.find("AdditionalData")->get_coll(), "MACAddress"), "DummyMacaddress");
    EXPECT_EQ(text_field(app.find("AdditionalData")->get_coll(), "IPAddress"), "127.0.0.1");

    // This body cannot be decoded as a reply, so the same check now returns 0.
    stub.respond(http_response(200, "registration service\n"));
    EXPECT_EQ(check().result, 0);

    // This inner scoped_env overrides the stub URL until the end of the test.
    const scoped_env bad("ILK_HTTP_SERVER_URL", "not a url");
    const check_outcome outcome = check();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.err, "Bad URL format\n");
}

} // namespace
} // namespace kel::test
