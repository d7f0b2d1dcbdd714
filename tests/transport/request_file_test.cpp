#include "transport/request_file.h"

#include "transport/registration_body.h"

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kel::transport;

std::string sample_body()
{
    lic_info_coll app;
    app.add_integer("ALKI", 1001);
    app.add_string("KelVersion", "R25");
    app.add_wstring("HOSTNAME", u"h\u00e9te.example.test");
    lic_info_array data;
    data.add(app);
    lic_info_coll request;
    request.add_array("Data", data);
    return encode_request_body(request);
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(request_file, header_is_readable_and_a_host_name_cannot_add_a_line)
{
    const std::string text = write_request_file({86400, {"h\u00e9te.example.test", "evil\nRecords: 9"}, 2}, "BODY");
    EXPECT_EQ(text, "KelLicOfflineRequest 1\nCreated: 1970-01-02T00:00:00Z\nHosts: h\u00e9te.example.test, "
                    "evil?Records: 9\nRecords: 2\n\nBODY\n");
}

// Whatever carried the file (a mail client turning line ends into CR LF,
// an editor), the body read is the one a client posts; anything else is
// taken as a body itself, and a file cut inside its header holds none.
TEST(request_file, the_body_is_found_in_every_form_the_file_arrives_in)
{
    const std::string body = sample_body();
    const std::string file = write_request_file({0, {"h\u00e9te.example.test"}, 1}, body);
    struct case_t {
        const char* name;
        std::string text;
        bool decodes;
    };
    const case_t cases[] = {
        {"as written", file, true},
        {"CR LF line ends", crlf(file), true},
        {"the bare body", body, true},
        {"cut inside the header", file.substr(0, file.find("Records")), false},
        {"format line of another version", "KelLicOfflineRequest 10\n\n" + body, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<lic_info_coll> request = decode_request_body(request_body_of(c.text));
        ASSERT_EQ(request.has_value(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(request->find("Data")->get_array().get_count(), 1);
        }
    }
}

} // namespace
