/*
 * Checks the registration body encoding both ways. A request the client encodes must come back
 * from the server reader as an equal record. A reply value must be picked out of the page text
 * around it. Malformed input must be refused without touching the record the caller passed in.
 */
#include "transport/registration_body.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kel::transport;

lic_info_coll sample_request()
{
    lic_info_coll app;
    app.add_integer("ALKI", 1001);
    app.add_string("KelVersion", "R25");
    // A wide string with a non-ASCII character, so the round trip covers more than plain ASCII
    // text.
    app.add_wstring("HOSTNAME", u"h\u00e9te.example.test");
    lic_info_array data;
    data.add(app);
    lic_info_coll request;
    request.add_array("Data", data);
    return request;
}

TEST(registration_body, request_round_trips_through_the_server_reader)
{
    const lic_info_coll request = sample_request();
    const std::string body = encode_request_body(request);
    // rfind at position 0 is a prefix test: the request body must start with the version 3 prefix
    // "3V".
    EXPECT_EQ(body.rfind("3V", 0), 0u);
    const auto back = decode_request_body(body);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->equal_value(request), 1);
}

TEST(registration_body, reply_value_is_read_between_marker_and_line_end)
{
    const lic_info_coll reply = sample_request();
    // Unrelated markup comes before the value and encoded-looking text comes after its line, so
    // the reader must take only the marked line.
    const std::string body = "<html>before KelLicInfo</html>\n" + encode_reply_body(reply) + "trailing text 3VAAAA\n";
    lic_info_coll read;
    ASSERT_TRUE(decode_reply_body(body, read));
    EXPECT_EQ(read.equal_value(reply), 1);
}

TEST(registration_body, unreadable_replies_leave_the_record_untouched)
{
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"no marker", "nothing here\n"},
        {"marker without equals", "KelLicInfoData 3VAB\n"},
        {"foreign characters", "KelLicInfoData=3VAB!C\n"},
    };
    // Each case starts from a record holding KEEP, so a reader that cleared or rewrote the record
    // would fail the second check.
    for (const auto& c : cases) {
        lic_info_coll reply;
        reply.add_integer("KEEP", 1);
        EXPECT_FALSE(decode_reply_body(c.body, reply)) << c.name;
        EXPECT_NE(reply.find("KEEP"), nullptr) << c.name;
    }
}

TEST(registration_body, empty_reply_value_raises_a_record_error)
{
    lic_info_coll reply;
    // A lone prefix is readable but holds no record, and that throws rather than returning false
    // as the cases above do.
    EXPECT_THROW(decode_reply_body("KelLicInfoData=3V\n", reply), KL::lic_error);
}

TEST(registration_body, server_reader_refuses_what_is_not_a_request)
{
    // Covers an empty body, no prefix, an unknown version 9, a prefix with no symbols, a foreign
    // character and a negative version.
    for (const char* body : {"", "garbage", "9VABC", "3V", "3VAB*", "-1VAAAA"})
        EXPECT_FALSE(decode_request_body(body).has_value()) << body;
}

} // namespace
