// The one-call registration functions from C++ against a real kel-lic-server
// with real store files: results, report-file rules, null and empty
// arguments, consent through the hook, the caller's manager, removal.
#include "manager/manager_test_support.h"
#include "support/captured_output.h"

#include "kellicextreg/kel_lic_register_product.h"
#include "kellicextreg/lic_info_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

namespace fs = std::filesystem;

// One overload of kel_lic_register_product takes 16-bit text as unsigned short pointers; char16_t
// units have the same size, so the pointer is reinterpreted.
const unsigned short* u16(const char16_t* text)
{
    return reinterpret_cast<const unsigned short*>(text);
}

// Counts non-overlapping occurrences, because the search resumes after the end of each match:
// "POSTPOST" holds "POST" twice.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The failed records of an error report file.
lic_info_array report_errors(const fs::path& path)
{
    // The report file is one serialized collection that must hold exactly one entry, the
    // RegistrationErrors array of failed records.
    lic_info_stream in(read_file(path));
    lic_info_coll report;
    report.deserialize(in);
    lic_info_array errors;
    EXPECT_EQ(report.get_count(), 1);
    EXPECT_EQ(lic_info_get_array(report, "RegistrationErrors", errors), 1);
    return errors;
}

// The consent hook used by every test in this fixture. calls is atomic so that increments from
// registering threads and reads on the test thread do not race.
struct consent_hook {
    int answer = 1;
    std::atomic<int> calls{0};
    static int ask(void* context, const char*, const char*)
    {
        auto* self = static_cast<consent_hook*>(context);
        ++self->calls;
        return self->answer;
    }
};

class register_product : public testing::Test {
protected:
    // The hook is installed before any registration, so an ask never reaches the terminal prompt;
    // the destructor clears it before the member goes away.
    register_product() { kel_lic_set_consent_prompt(consent_hook::ask, &consent); }
    ~register_product() override { kel_lic_set_consent_prompt(nullptr, nullptr); }

    // Reads the record stored for alki under the localhost host entry. An empty collection means
    // nothing was stored.
    lic_info_coll stored(int alki) { return stored_record(world.hosts().host("localhost", true), alki); }
    // Counts every POST in the server log so far, that is, the registration requests that reached
    // the server.
    int posts() { return count_of(world.server().log(), "POST"); }
    fs::path report() const { return world.dir() / "report.txt"; }

    manager_world world;
    consent_hook consent;
};

TEST_F(register_product, success_stores_the_record_and_never_writes_the_report)
{
    const std::string path = report().string();
    // The last argument 0 means registration does not ask for consent, so the hook stays uncalled;
    // on success no report file is created at the given path.
    EXPECT_EQ(
        kel_lic_register_product_c(1001, "R25", "Kel Corp", "Modeller \xC3\x84", "End User AG", 2, path.c_str(), 0), 1);
    EXPECT_FALSE(fs::exists(report()));
    EXPECT_EQ(consent.calls, 0);
    const lic_info_coll record = stored(1001);
    EXPECT_EQ(text_field(record, "AppName"), "Modeller \xC3\x84");
    EXPECT_EQ(text_field(record, "CustName"), "Kel Corp");
    EXPECT_EQ(text_field(record, "EndUserCompany"), "End User AG");
    EXPECT_EQ(int_field(record, "ILKPurpose"), 2);
    EXPECT_FALSE(text_field(record, "RegKey").empty());

    // In the wide-character overload, the texts are stored as UTF-8 in the record, and an empty
    // report path is accepted.
    EXPECT_EQ(kel_lic_register_product(1002, "R24", L"Kel Corp", L"Wide \u00C4", L"End User AG", 1, L"", 0), 1);
    EXPECT_EQ(text_field(stored(1002), "AppName"), "Wide \xC3\x84");
    // In the UTF-16 overload, a report path inside a directory that does not exist does no harm on
    // success, because nothing is written.
    EXPECT_EQ(kel_lic_register_product(1003, "R25", u16(u"Kel"), u16(u"UTF-16 \u00C4"), u16(u"AG"), 0,
                                       u16(u"/nonexistent/report"), 0),
              1);
    EXPECT_EQ(text_field(stored(1003), "AppName"), "UTF-16 \xC3\x84");
}

TEST_F(register_product, failure_writes_the_report_only_when_a_path_is_given)
{
    const std::string path = report().string();
    std::string out;
    {
        // The failure message printed during the call is captured so its text can be checked
        // afterward.
        captured_output capture(1);
        // The registration of 4242 fails: the report gets one error record with RESULT 35, and
        // nothing is stored for that ALKI.
        EXPECT_EQ(kel_lic_register_product_c(4242, "R25", "Kel", "Unknown", "AG", 1, path.c_str(), 0), 0);
        out = capture.text();
    }
    EXPECT_NE(out.find("Registration failed\n"), std::string::npos) << out;
    const lic_info_array errors = report_errors(report());
    ASSERT_EQ(errors.get_count(), 1);
    EXPECT_EQ(int_field(errors.get_coll(0), "RESULT"), 35);
    EXPECT_TRUE(stored(4242).get_count() == 0);

    fs::remove(report());
    // With an empty or null report path, a failure writes no file. Null name texts are also
    // accepted by the wide overload.
    EXPECT_EQ(kel_lic_register_product_c(4242, "R25", "Kel", "Unknown", "AG", 1, "", 0), 0);
    EXPECT_EQ(kel_lic_register_product_c(4242, "R25", "Kel", "Unknown", "AG", 1, nullptr, 0), 0);
    EXPECT_EQ(
        kel_lic_register_product(4242, "R25", nullptr, nullptr, nullptr, 1, static_cast<const wchar_t*>(nullptr), 0),
        0);
    EXPECT_FALSE(fs::exists(report()));
}

TEST_F(register_product, an_empty_version_is_refused_and_null_texts_are_empty)
{
    const std::string path = report().string();
    // A null, empty or non-matching version ("R15", or lowercase "r25") is refused with RESULT 16,
    // and the report keeps the given version text, or an empty one for null. posts() staying 0
    // shows none of these reached the server.
    for (const char* version : {static_cast<const char*>(nullptr), "", "R15", "r25"}) {
        fs::remove(report());
        EXPECT_EQ(kel_lic_register_product_c(1002, version, "Kel", "App", "AG", 1, path.c_str(), 0), 0);
        const lic_info_array errors = report_errors(report());
        ASSERT_EQ(errors.get_count(), 1) << (version ? version : "null");
        EXPECT_EQ(int_field(errors.get_coll(0), "RESULT"), 16);
        EXPECT_EQ(text_field(errors.get_coll(0), "KelVersion"), version ? version : "");
    }
    EXPECT_EQ(posts(), 0);

    // Null name texts do not block registration; the call posts once and stores each name as an
    // empty wstring field rather than leaving it out.
    EXPECT_EQ(kel_lic_register_product_c(1001, "R25", nullptr, nullptr, nullptr, 1, nullptr, 0), 1);
    EXPECT_EQ(count_of(world.server().log_with("POST"), "POST"), 1);
    const lic_info_coll record = stored(1001);
    for (const char* name : {"CustName", "AppName", "EndUserCompany"}) {
        ASSERT_NE(record.find(name), nullptr) << name;
        EXPECT_EQ(record.find(name)->get_type(), lic_type_wstring) << name;
        EXPECT_EQ(text_field(record, name), "") << name;
    }
}

TEST_F(register_product, consent_no_gives_result_40_without_contacting_the_server)
{
    const std::string path = report().string();
    // The last argument 1 makes the call ask. Answering No gives RESULT 40 in the report and
    // stores nothing.
    consent.answer = 0;
    EXPECT_EQ(kel_lic_register_product_c(1001, "R25", "Kel", "App", "AG", 1, path.c_str(), 1), 0);
    EXPECT_EQ(consent.calls, 1);
    const lic_info_array errors = report_errors(report());
    ASSERT_EQ(errors.get_count(), 1);
    EXPECT_EQ(int_field(errors.get_coll(0), "RESULT"), 40);
    EXPECT_EQ(stored(1001).get_count(), 0);
    // The same registration without asking does not call the hook and succeeds.
    EXPECT_EQ(kel_lic_register_product_c(1001, "R25", "Kel", "App", "AG", 1, path.c_str(), 0), 1);
    EXPECT_EQ(consent.calls, 1); // not asked without ask
    // Only this second call reached the server, so the refused one made no POST.
    EXPECT_EQ(count_of(world.server().log_with("POST"), "POST"), 1);

    consent.answer = 1;
    EXPECT_EQ(kel_lic_register_product_c(1002, "R25", "Kel", "App", "AG", 1, path.c_str(), 1), 1);
    EXPECT_EQ(consent.calls, 2);
    EXPECT_EQ(int_field(stored(1002), "ALKI"), 1002);
}

TEST_F(register_product, the_callers_manager_keeps_its_listener_and_lists)
{
    // The caller passes its own manager instead of having one made for the call, so its listener,
    // application list and run status stay visible afterward.
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
    recording_listener listener;
    manager.set_registration_listener(&listener);
    EXPECT_EQ(kel_lic_register_product(manager, 1001, KELUString("R25"), KELUString("Kel"), KELUString("A"),
                                       KELUString("AG"), KEL_LIC_PURPOSE_EVALUATION, KELUString(), 0),
              1);
    // An empty version fails without running. The application list still gets a second entry with
    // RESULT 16, while the run status is left from the first call.
    EXPECT_EQ(kel_lic_register_product(manager, 1002, KELUString(), KELUString("Kel"), KELUString("B"),
                                       KELUString("AG"), KEL_LIC_PURPOSE_EVALUATION, KELUString(), 0),
              0);
    ASSERT_EQ(manager.get_applications().get_count(), 2);
    EXPECT_EQ(text_field(manager.get_applications().get_coll(0), "Status"), "Registered (Evaluation)");
    EXPECT_EQ(int_field(manager.get_applications().get_coll(1), "RESULT"), 16);
    EXPECT_EQ(listener.calls().front(), "added 0");
    EXPECT_EQ(manager.get_run_status(), KEL_LIC_RUN_SUCCEEDED); // the second never ran
}

TEST_F(register_product, unregister_erases_only_an_existing_record)
{
    ASSERT_EQ(kel_lic_register_product_c(1001, "R25", "Kel", "App", "AG", 1, nullptr, 0), 1);
    ASSERT_EQ(kel_lic_register_product_c(1002, "R25", "Kel", "App", "AG", 1, nullptr, 0), 1);
    // Returns 1 only when a record existed and was erased. A repeated erase of 1001 and the
    // unknown ALKI 7777 both return 0 and leave 1002 in place.
    EXPECT_EQ(kel_lic_unregister_product(1001), 1);
    EXPECT_EQ(stored(1001).get_count(), 0);
    EXPECT_EQ(int_field(stored(1002), "ALKI"), 1002);
    EXPECT_EQ(kel_lic_unregister_product(1001), 0);
    EXPECT_EQ(kel_lic_unregister_product(7777), 0);
    EXPECT_EQ(int_field(stored(1002), "ALKI"), 1002);
}

TEST_F(register_product, concurrent_first_calls_each_register)
{
    // Four threads make their first registration calls at the same time; each must succeed and
    // store its own record.
    std::vector<std::thread> threads;
    std::atomic<int> registered{0};
    for (int alki = 1001; alki <= 1004; ++alki)
        threads.emplace_back([alki, &registered] {
            registered += kel_lic_register_product_c(alki, "R25", "Kel", "App", "AG", 1, nullptr, 0);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(registered, 4);
    for (int alki = 1001; alki <= 1004; ++alki)
        EXPECT_EQ(int_field(stored(alki), "ALKI"), alki);
}

} // namespace
} // namespace kel::test
