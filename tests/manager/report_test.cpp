// What a failed run reports: the failure lines on standard output and the
// error report file, byte for byte.
#include "manager/manager_test_support.h"

#include "kellicextreg/lic_error.h"
#include "support/captured_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kel::test {
namespace {

// Reads the whole file in binary mode, so no newline translation happens and the tests can compare
// the report byte for byte with the expected text.
std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh world and manager; world is declared first, so it is built before the
// manager and destroyed after it.
class manager_reports : public ::testing::Test {
protected:
    // Two failures: an ALKI the server does not know and a version it does
    // not offer.
    void run_two_failures()
    {
        // ALKI 999 is unknown to the server and 1001 is not offered as R26; this order fixes the
        // order of the failure blocks and gives GUIINDEX and REGINDEX 0 and 1 in the report.
        for (const auto& [alki, version] : {std::pair{999, "R25"}, std::pair{1001, "R26"}}) {
            lic_info_coll app = make_app(alki, version);
            // ASSERT_EQ inside a void helper only leaves the helper, so each test continues after
            // a refused add.
            ASSERT_EQ(manager.add_application(app), 1);
        }
        // Only standard output is captured, and only for the rest of this helper; the text is
        // taken while the capture is still alive.
        captured_output capture(1);
        // register_applications returns 0 because no application was registered, here both
        // failing.
        EXPECT_EQ(manager.register_applications(), 0);
        out = capture.text();
    }

    manager_world world;
    kel_lic_reg_mgr manager{KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_LOCAL};
    std::string out;
};

TEST_F(manager_reports, failure_lines_name_each_failed_request)
{
    // The whole output is compared, so any extra or reordered line fails the test.
    run_two_failures();
    // The returned records carry no registration data, which is said first.
    EXPECT_EQ(out, "Incomplete data received from server\n"
                   "Incomplete data received from server\n"
                   "Registration failed\n"
                   "- AppName : Modeller\n"
                   "- ALKI : 999\n"
                   "- KelVersion : R25\n"
                   "- HOSTNAME : pc1.corp.example\n"
                   "- ILKPurpose : 1\n"
                   "- Status : Not registered (Evaluation) The provided ALKI number is invalid.\n"
                   "- RESULT : 35\n"
                   "Registration failed\n"
                   "- AppName : Modeller\n"
                   "- ALKI : 1001\n"
                   "- KelVersion : R26\n"
                   "- HOSTNAME : pc1.corp.example\n"
                   "- ILKPurpose : 1\n"
                   "- Status : Not registered (Evaluation) The provided Version does not match the provided "
                   "Application ID.\n"
                   "- RESULT : 36\n");
}

TEST_F(manager_reports, error_report_file_holds_the_failed_requests)
{
    run_two_failures();
    const std::filesystem::path path = world.dir() / "errors.txt";
    // The path is passed as a wide string; the call returns 1 here with two failed requests.
    EXPECT_EQ(manager.save_err_report_file(path.wstring().c_str()), 1);
    // Integer fields are written as type, name and value, and text fields add their length: 16 for
    // the sixteen characters of pc1.corp.example, 64 for the ALKI Status text. Each record opens
    // with its field count, 14, and the header's last number is the record count, 2 here against 0
    // in the empty report.
    EXPECT_EQ(read_all(path), "1\n"
                              "1\n"
                              "4 RegistrationErrors 3 2\n"
                              "14\n"
                              "5 HOSTNAME 16 pc1.corp.example\n"
                              "5 CustName 15 Kernel Customer\n"
                              "5 AppName 8 Modeller\n"
                              "5 EndUserCompany 13 End User GmbH\n"
                              "1 ALKI 999\n"
                              "2 KelVersion 3 R25\n"
                              "1 ILKPurpose 1\n"
                              "2 MACAddress 17 02:00:00:00:00:01\n"
                              "1 MACType 1\n"
                              "2 IPAddress 9 127.0.0.1\n"
                              "5 Status 64 Not registered (Evaluation) The provided ALKI number is invalid.\n"
                              "1 GUIINDEX 0\n"
                              "1 RESULT 35\n"
                              "1 REGINDEX 0\n"
                              "14\n"
                              "5 HOSTNAME 16 pc1.corp.example\n"
                              "5 CustName 15 Kernel Customer\n"
                              "5 AppName 8 Modeller\n"
                              "5 EndUserCompany 13 End User GmbH\n"
                              "1 ALKI 1001\n"
                              "2 KelVersion 3 R26\n"
                              "1 ILKPurpose 1\n"
                              "2 MACAddress 17 02:00:00:00:00:01\n"
                              "1 MACType 1\n"
                              "2 IPAddress 9 127.0.0.1\n"
                              "5 Status 92 Not registered (Evaluation) The provided Version does not match the "
                              "provided Application ID.\n"
                              "1 GUIINDEX 1\n"
                              "1 RESULT 36\n"
                              "1 REGINDEX 1\n"
                              "\n");
}

TEST_F(manager_reports, error_report_without_failures_and_unwritable_path)
{
    const std::filesystem::path path = world.dir() / "empty.txt";
    // With no run and no failures a report is still written.
    EXPECT_EQ(manager.save_err_report_file(path.wstring().c_str()), 1);
    // The header alone remains, its last number 0 for zero records, followed by the closing empty
    // line.
    EXPECT_EQ(read_all(path), "1\n1\n4 RegistrationErrors -1 0\n\n");
    // The parent directory does not exist, so the file cannot be created.
    const std::filesystem::path nowhere = world.dir() / "missing" / "errors.txt";
    // The return value stays 1 although nothing is written, so the test checks the file system
    // instead.
    EXPECT_EQ(manager.save_err_report_file(nowhere.wstring().c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

// A record add_application could not complete is reported even without a
// run; one that already carries a Status is refused by the record model.
TEST_F(manager_reports, unusable_version_is_listed_and_reported)
{
    // Every version in this list is refused by set_application with the same RESULT and Status.
    for (const char* version : {"R15", "r25", "R28", ""}) {
        SCOPED_TRACE(version);
        lic_info_coll app = make_app(1001, version);
        // The record is refused (0) yet still kept, and its RESULT and Status are written back
        // into the caller's app.
        EXPECT_EQ(manager.set_application(app), 0);
        EXPECT_EQ(int_field(app, "RESULT"), KEL_LIC_REG_INVALID_VERSION);
        EXPECT_EQ(text_field(app, "Status"), "The provided Version is invalid.");
        // set_application replaces the earlier record, so across the four iterations both counts
        // stay at 1 instead of growing.
        EXPECT_EQ(manager.get_applications().get_count(), 1);
        EXPECT_EQ(manager.get_registration_errors().get_count(), 1);
    }
    lic_info_coll accepted = make_app(1001, "R27");
    // An acceptable version replaces the refused record and empties the error list.
    EXPECT_EQ(manager.set_application(accepted), 1);
    EXPECT_EQ(manager.get_registration_errors().get_count(), 0);
    lic_info_coll with_status = make_app(1001);
    // A Status given before the run makes add_application throw rather than return 0.
    with_status.add_wstring("Status", u"old");
    EXPECT_THROW(manager.add_application(with_status), KL::lic_error);
}

} // namespace
} // namespace kel::test
