// kel-lic as administrators and scripts use it: each command end to end
// against a real kel-lic-server and a store in a temporary folder, with its
// exit status and its --json output parsed.
#include "support/declared_record.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/stub_http_server.h"
#include "support/terminal_process.h"
#include "transport/registration_body.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_info_stream.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Five products, ALKI 1001 to 1005, with 1001 also offered in R24. 4242 is missing here and is the
// ALKI the tests below expect the server to refuse as invalid.
constexpr const char* catalogue_json =
    R"({"products": [{"alki": 1001, "name": "Demo Modeller", "versions": ["R24", "R25"]},)"
    R"({"alki": 1002, "name": "Demo Viewer", "versions": ["R25"]},)"
    R"({"alki": 1003, "name": "Demo Mesher", "versions": ["R25"]},)"
    R"({"alki": 1004, "name": "Demo Solver", "versions": ["R25"]},)"
    R"({"alki": 1005, "name": "Demo Plotter", "versions": ["R25"]}]})";

// Every server this file starts, the TLS one too, serves this catalogue; the other setup fields
// keep their defaults.
server_setup tool_server()
{
    server_setup setup;
    setup.catalogue_json = catalogue_json;
    return setup;
}

// Counts non-overlapping occurrences by resuming the search after each match. In "POSTPOSTPOST",
// "POST" is found at 0, 4 and 8, giving 3; in "aaaa", "aa" gives 2.
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Each test gets a fresh folder, a running server, and environment variables that point the tool
// at that server and at store.db and kel-lic.conf in the folder. Members are built in declaration
// order, so dir and server exist before the initializers read them, and the variables are restored
// in reverse order when the test ends.
class kel_lic_cli : public testing::Test {
protected:
    kel_lic_cli()
        : server(tool_server()), url("ILK_HTTP_SERVER_URL", server.url()),
          store("KEL_LIC_STORE", (dir / "store.db").string()), config("KEL_LIC_CONFIG", (dir / "kel-lic.conf").string())
    {}

    /// kel-lic with `args`, without a controlling terminal.
    static command_result kel_lic(std::vector<std::string> args)
    {
        // setsid starts the tool in a new session with no controlling terminal. With -w, setsid
        // waits and returns the tool's exit status, which run_command reports.
        args.insert(args.begin(), {"setsid", "-w", KEL_LIC_TOOL});
        return run_command(args);
    }
    // Every option that register requires, so a test only adds the one it is about. The
    // application name follows the ALKI, e.g. "App 1001" for 1001.
    static std::vector<std::string> register_args(int alki, const char* version = "R25")
    {
        return {"register", "--alki", std::to_string(alki),          "--kel-version", version,     "--customer",
                "Kel Corp", "--app",  "App " + std::to_string(alki), "--company",     "Example AG"};
    }
    // A non-JSON answer becomes a non-fatal failure showing both streams. An empty json is
    // returned so the later checks fail on its null members instead of an exception ending the
    // test.
    static json parsed(const command_result& r)
    {
        try {
            return json::parse(r.out);
        } catch (const json::exception&) {
            ADD_FAILURE() << "not JSON: " << r.out << "\nstderr: " << r.err;
            return {};
        }
    }
    /// Stores an application as an administrator declares it: no
    /// registration data yet.
    static void declare(int alki, const char* version = "R25")
    {
        // Writes through the library in the test's own process, so nothing reaches the server and
        // the record stays unregistered until a run. Success is the return value 1.
        ASSERT_EQ(kel_lic_host_mgr().set_application_lic_info(alki, declared_record(alki, u"Declared", 1, version)), 1);
    }
    // Each registration request shows as a POST in the server log, so comparing two counts tells
    // whether anything was sent in between.
    int posts() const { return count_of(server.log(), "POST"); }

    temp_dir dir;
    server_process server;
    cleared_client_settings cleared;
    scoped_env url;
    scoped_env store;
    scoped_env config; // none there unless a test writes it
};

TEST_F(kel_lic_cli, register_list_and_unregister)
{
    command_result r = kel_lic(register_args(1001));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("App 1001 (ALKI 1001, R25) on "));
    EXPECT_THAT(r.out, HasSubstr(": Registered (Production)\n"));

    // The second ALKI with an explicit purpose and JSON output. Purpose evaluation shows as number
    // 1, the same numbering the usage errors below name.
    std::vector<std::string> args = register_args(1002);
    args.insert(args.end(), {"--purpose", "evaluation", "--json"});
    r = kel_lic(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json doc = parsed(r);
    EXPECT_EQ(doc["registered"], true);
    // No --report was given, so the key is present but null.
    EXPECT_EQ(doc["report"], nullptr);
    ASSERT_EQ(doc["applications"].size(), 1u);
    EXPECT_EQ(doc["applications"][0]["status"], "Registered (Evaluation)");
    EXPECT_EQ(doc["applications"][0]["purpose"], 1);
    // The library's own message goes to standard error even under --json, so standard output stays
    // one JSON document.
    EXPECT_THAT(r.err, HasSubstr("Registration information stored in the registry."));

    r = kel_lic({"list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("Node Name"));
    for (const char* part :
         {"Application", "Install Type", "Status", "App 1001", "Production", "Registered (Evaluation)"})
        EXPECT_THAT(r.out, HasSubstr(part));
    r = kel_lic({"list", "--json"});
    doc = parsed(r);
    // The test expects the records in ALKI order, 1001 before 1002.
    ASSERT_EQ(doc["applications"].size(), 2u);
    EXPECT_EQ(doc["applications"][0]["alki"], 1001);
    EXPECT_EQ(doc["applications"][0]["install_type"], "Production");
    EXPECT_EQ(doc["applications"][1]["registered"], true);

    EXPECT_EQ(parsed(kel_lic({"unregister", "--alki", "1001", "--json"}))["removed"], true);
    // Removing the same ALKI again finds nothing: exit 7 with error kind nothing_found, and only
    // 1002 remains.
    r = kel_lic({"unregister", "--alki", "1001", "--json"});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(parsed(r)["error"]["kind"], "nothing_found");
    doc = parsed(kel_lic({"list", "--json"}));
    ASSERT_EQ(doc["applications"].size(), 1u);
    EXPECT_EQ(doc["applications"][0]["alki"], 1002);
}

TEST_F(kel_lic_cli, failures_have_their_own_exit_status_and_report)
{
    const std::string report = (dir / "report.txt").string();
    std::vector<std::string> args = register_args(4242);
    args.insert(args.end(), {"--report", report, "--json"});
    command_result r = kel_lic(args);
    // 4242 is not in the catalogue, so the server answers result 35. The tool exits 3, says
    // registered false, echoes the report path and writes the errors there.
    EXPECT_EQ(r.exit_code, 3);
    json doc = parsed(r);
    EXPECT_EQ(doc["registered"], false);
    EXPECT_EQ(doc["report"], report);
    EXPECT_EQ(doc["applications"][0]["result"], 35);
    EXPECT_THAT(r.err, HasSubstr("Registration failed\n"));
    EXPECT_THAT(read_file(report), HasSubstr("RegistrationErrors"));

    // Without a terminal the consent is No: 40, nothing sent.
    const int before = posts();
    args = register_args(1001);
    args.insert(args.end(), {"--ask", "--report", report});
    r = kel_lic(args);
    // The second run writes the same report path, so the file now holds the refused consent.
    EXPECT_EQ(r.exit_code, 6) << r.out;
    EXPECT_THAT(read_file(report), HasSubstr("1 RESULT 40"));
    EXPECT_EQ(posts(), before);

    // Port 1 on loopback has no listener, so this override exits 5. It lasts to the end of the
    // test, so check reports the down URL too, and with every registration so far failed, nothing
    // is listed.
    const scoped_env down("ILK_HTTP_SERVER_URL", "http://127.0.0.1:1/tools/ilk_http_server");
    EXPECT_EQ(kel_lic(register_args(1001)).exit_code, 5);
    r = kel_lic({"check", "--json"});
    EXPECT_EQ(r.exit_code, 5);
    doc = parsed(r);
    EXPECT_EQ(doc["connected"], false);
    EXPECT_EQ(doc["url"], "http://127.0.0.1:1/tools/ilk_http_server");
    EXPECT_EQ(parsed(kel_lic({"list", "--json"}))["applications"].size(), 0u);
}

TEST_F(kel_lic_cli, an_unwritable_report_path_is_an_error_not_a_report)
{
    // The missing folder makes the report unwritable. The result is exit 1 instead of 3, the
    // registration outcome still printed, no "written" line, and a null report key under --json.
    const std::string report = (dir / "missing" / "r.txt").string();
    std::vector<std::string> args = register_args(4242);
    args.insert(args.end(), {"--report", report});
    command_result r = kel_lic(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr("The provided ALKI number is invalid.")); // the outcome is still printed
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Error report written")));
    EXPECT_THAT(r.err, HasSubstr("could not be written to " + report + ": No such file or directory"));
    args.push_back("--json");
    r = kel_lic(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(parsed(r)["report"].is_null());
}

// Asking again with another purpose registers that purpose; the tool never
// calls a registration for another purpose done.
TEST_F(kel_lic_cli, another_purpose_is_registered_when_asked)
{
    // A production registration first, then the same ALKI as temporary. The second must be sent
    // and stored, not reported as already done.
    std::vector<std::string> args = register_args(1001);
    args.insert(args.end(), {"--purpose", "production"});
    ASSERT_EQ(kel_lic(args).exit_code, 0);
    args = register_args(1001);
    args.insert(args.end(), {"--purpose", "temporary", "--json"});
    const command_result r = kel_lic(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parsed(r)["applications"][0]["status"], "Registered (Temporary)");
    // The server logs a request after answering it.
    for (int wait = 0; posts() < 2 && wait < 100; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait above allows up to 100 × 50 ms = 5 s for the second POST to appear. Exactly two
    // shows the second registration went to the server.
    EXPECT_EQ(posts(), 2);
    write_file(dir / "server.pem", server.public_key_pem());
    // Verifying with the server's public key counts one valid record, the one stored for 1001.
    const json verified = parsed(kel_lic({"verify", "--public-key", (dir / "server.pem").string(), "--json"}));
    EXPECT_EQ(verified["valid"], 1);
}

// One stored record with a field of another type is named; the others are
// listed and registered, and the command fails at the end.
TEST_F(kel_lic_cli, a_mistyped_stored_record_fails_alone)
{
    declare(1001);
    declare(1002);
    lic_info_coll mistyped;
    mistyped.add_integer("MACAddress", 7);
    // Adding an integer MACAddress to 1002's declared record makes only that record mistyped.
    ASSERT_EQ(kel_lic_host_mgr().add_application_lic_info(1002, mistyped), 1);

    // list prints 1001 and leaves 1002 out of standard output. It names 1002 and the field on
    // standard error, then exits 1.
    command_result r = kel_lic({"list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr("1001"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("1002")));
    EXPECT_THAT(r.err, HasSubstr("ALKI 1002"));
    EXPECT_THAT(r.err, HasSubstr("MACAddress"));

    // run registers the readable record and still exits 1 for the one it skipped.
    r = kel_lic({"run", "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const json doc = parsed(r);
    ASSERT_EQ(doc["applications"].size(), 1u);
    EXPECT_EQ(doc["applications"][0]["status"], "Registered (Evaluation)");
    EXPECT_THAT(r.err, HasSubstr("ALKI 1002"));
}

// After the library's own line, one plain line names the cause; an HTTP
// answer that is no registration reply is not "unreachable".
TEST_F(kel_lic_cli, server_failures_name_their_cause)
{
    // Each case names what the stub answers or, when response is empty, the URL to use instead. It
    // also gives an optional CA file and the expected exit status and message.
    struct cause_case {
        const char* name;
        std::string response; ///< what a stub server answers; empty: use `url`
        std::string url;
        std::optional<std::string> ca_file;
        int status;
        std::string said;
    };
    // A second server speaking TLS for the certificate cases. No CA for it is configured unless a
    // case sets one.
    server_setup tls_setup = tool_server();
    tls_setup.tls = true;
    server_process tls_server(tls_setup);
    // HTTP answers that are no registration reply exit 3. Failures to connect, or to trust the TLS
    // server, exit 5.
    const std::vector<cause_case> cases = {
        {"redirect", http_response(302, "", "Location: /elsewhere\r\n"), "", std::nullopt, 3, "answered HTTP 302"},
        {"proxy authentication", http_response(407, ""), "", std::nullopt, 3, "answered HTTP 407"},
        {"server error", http_response(500, "oops"), "", std::nullopt, 3, "answered HTTP 500"},
        {"a page, not a reply", http_response(200, "<html>portal</html>"), "", std::nullopt, 3,
         "not with a registration reply"},
        {"no connection", "", "http://127.0.0.1:1/tools/ilk_http_server", std::nullopt, 5,
         "nothing accepts connections"},
        {"untrusted issuer", "", tls_server.url(), std::nullopt, 5,
         "not from a trusted issuer; add its CA with "
         "KEL_LIC_CA_FILE"},
        {"unreadable CA file", "", tls_server.url(), (dir / "missing-ca.pem").string(), 5,
         "KEL_LIC_CA_FILE names " + (dir / "missing-ca.pem").string() + ", which cannot be read"},
    };
    for (const cause_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stub is started on every pass, even when the case uses url. Both environment overrides
        // end with the pass, before the next case sets its own.
        stub_http_server stub(c.response);
        const scoped_env server_url("ILK_HTTP_SERVER_URL", c.response.empty() ? c.url : stub.url());
        const scoped_env ca_file("KEL_LIC_CA_FILE", c.ca_file);
        const command_result r = kel_lic(register_args(1001));
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
}

TEST_F(kel_lic_cli, verify_names_a_missing_store_and_says_when_it_is_empty)
{
    // The key is written but no store exists yet, so verify exits 1 naming the store path.
    write_file(dir / "server.pem", server.public_key_pem());
    const std::string key = (dir / "server.pem").string();
    command_result r = kel_lic({"verify", "--public-key", key});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr((dir / "store.db").string() + " does not exist"));

    // Declaring and then erasing leaves a store that exists but holds nothing, which verify
    // reports with exit 7.
    declare(1001);
    ASSERT_EQ(kel_lic_host_mgr().erase_application_lic_info(1001), 1);
    r = kel_lic({"verify", "--public-key", key});
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_THAT(r.out, HasSubstr("No stored applications."));
}

TEST_F(kel_lic_cli, register_dry_run_prints_the_request_and_sends_nothing)
{
    std::vector<std::string> args = register_args(1001);
    args.insert(args.end(), {"--dry-run"});
    // With --dry-run the request is printed, with MACAddress and the quoted application name, but
    // not stored: the lookup of 1001 below returns 0.
    const command_result r = kel_lic(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("1 request(s) in 1 batch(es) would be sent"));
    EXPECT_THAT(r.out, HasSubstr("MACAddress"));
    EXPECT_THAT(r.out, HasSubstr("\"App 1001\""));
    EXPECT_EQ(kel_lic_host_mgr().get_application_lic_info(1001, *std::make_unique<lic_info_array>()), 0);
    // The 200 ms pause gives the server time to log a POST if one had been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(posts(), 0);
}

TEST_F(kel_lic_cli, consent_asked_on_the_terminal)
{
    struct case_t {
        int alki;
        const char* answer;
        int status;
    };
    // A yes answer registers, exit 0. A no answer is refused consent, exit 6, the same as without
    // a terminal above.
    for (const auto& [alki, answer, status] : {case_t{1001, "y\n", 0}, case_t{1002, "no\n", 6}}) {
        std::vector<std::string> args = register_args(alki);
        // Run directly, not through setsid, since terminal_process makes the pseudo-terminal the
        // tool's controlling terminal.
        args.insert(args.begin(), KEL_LIC_TOOL);
        args.push_back("--ask");
        terminal_process tool(args);
        // The exact prompt must be on screen before the answer is typed; otherwise the test stops
        // and shows the screen.
        ASSERT_TRUE(tool.wait_for("Do you want to proceed with the software registration via the Internet? [y/N] "))
            << tool.screen();
        ASSERT_TRUE(tool.type(answer));
        EXPECT_EQ(tool.finish().exit_code, status) << answer;
    }
}

TEST_F(kel_lic_cli, check_prints_the_url_and_the_outcome)
{
    const command_result r = kel_lic({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is fixed: the URL from the environment, then the success line.
    EXPECT_EQ(r.out, "Server: " + server.url() + "\nLicensing server connection OK.\n");
}

TEST_F(kel_lic_cli, verify_catches_an_altered_reg_key)
{
    // Two registered records and one declared. verify counts 2 valid, exits 0, and marks the third
    // "not registered" rather than invalid.
    ASSERT_EQ(kel_lic(register_args(1001)).exit_code, 0);
    ASSERT_EQ(kel_lic(register_args(1002)).exit_code, 0);
    declare(1003);
    write_file(dir / "server.pem", server.public_key_pem());
    const std::string key = (dir / "server.pem").string();

    command_result r = kel_lic({"verify", "--public-key", key, "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json doc = parsed(r);
    EXPECT_EQ(doc["valid"], 2);
    ASSERT_EQ(doc["applications"].size(), 3u);
    EXPECT_EQ(doc["applications"][2]["signature"], "not registered");

    // One character of a stored RegKey changed.
    lic_info_array stored;
    ASSERT_EQ(kel_lic_host_mgr().get_application_lic_info(1002, stored), 1);
    std::string reg_key;
    ASSERT_EQ(lic_info_get_string(stored.get_coll(0), "RegKey", reg_key), 1);
    // Swapping an 'A' for 'B', and any other character for 'A', guarantees the character at index
    // 5 changes.
    reg_key[5] = reg_key[5] == 'A' ? 'B' : 'A';
    lic_info_coll altered;
    altered.add_string("RegKey", reg_key.c_str());
    // With the altered RegKey added to 1002's record, 1001 stays valid and 1002 is invalid. verify
    // exits 8, the status the help text gives to a registration that does not verify, and its text
    // summary counts only the two registered records.
    ASSERT_EQ(kel_lic_host_mgr().add_application_lic_info(1002, altered), 1);

    r = kel_lic({"verify", "--public-key", key, "--json"});
    EXPECT_EQ(r.exit_code, 8);
    doc = parsed(r);
    EXPECT_EQ(doc["applications"][0]["signature"], "valid");
    EXPECT_EQ(doc["applications"][1]["signature"], "invalid");
    EXPECT_EQ(doc["applications"][1]["alki"], 1002);
    r = kel_lic({"verify", "--public-key", key});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_THAT(r.out, HasSubstr("1 valid, 1 invalid."));

    // Another server's key verifies nothing; a file that is no key is an error.
    r = run_command({KEL_LIC_SERVER_PATH, "--generate-key", (dir / "other.key").string()});
    write_file(dir / "other.pem", r.out);
    EXPECT_EQ(kel_lic({"verify", "--public-key", (dir / "other.pem").string()}).exit_code, 8);
    // The store file is no key: exit 1 with a message naming the public key.
    r = kel_lic({"verify", "--public-key", (dir / "store.db").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("public key"));
}

TEST_F(kel_lic_cli, run_registers_what_needs_it)
{
    // 4242 is declared but not in the catalogue. Selecting only 1001 and 1002 succeeds with
    // run_status 4; a run of everything includes 4242 and exits 3; selecting an ALKI never
    // declared exits 7.
    declare(1001);
    declare(1002);
    declare(4242);
    command_result r = kel_lic({"run", "--alki", "1001", "--alki", "1002", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    json doc = parsed(r);
    EXPECT_EQ(doc["run_status"], 4);
    ASSERT_EQ(doc["applications"].size(), 2u);
    EXPECT_EQ(doc["applications"][0]["status"], "Registered (Evaluation)");

    r = kel_lic({"run"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_THAT(r.out, HasSubstr("Run finished, at least one application failed."));
    EXPECT_THAT(r.out, HasSubstr("The provided ALKI number is invalid."));
    EXPECT_EQ(kel_lic({"run", "--alki", "7"}).exit_code, 7);
}

TEST_F(kel_lic_cli, run_shows_its_progress_on_a_terminal)
{
    declare(1001);
    declare(1002);
    // Standard output goes to its own pipe here, so the progress on the terminal and the final
    // summary in outcome.out are checked apart.
    terminal_process tool({KEL_LIC_TOOL, "run"});
    EXPECT_TRUE(tool.wait_for("Registering: 0 of 2 applications done, now ")) << tool.screen();
    const auto outcome = tool.finish();
    EXPECT_EQ(outcome.exit_code, 0) << tool.screen();
    EXPECT_THAT(outcome.out, HasSubstr("Run finished, every selected application succeeded."));
}

TEST_F(kel_lic_cli, the_library_lines_never_run_into_the_progress_on_one_terminal)
{
    // Four records give several library lines, each printed while the progress block may be on the
    // terminal.
    for (int alki = 1001; alki <= 1004; ++alki)
        declare(alki);
    // true puts standard output on the terminal as well, so outcome.out stays empty and every line
    // is in screen().
    terminal_process tool({KEL_LIC_TOOL, "run"}, true);
    const auto outcome = tool.finish();
    ASSERT_EQ(outcome.exit_code, 0) << tool.screen();
    const std::string& screen = tool.screen();
    const std::string line = "Registration information stored";
    std::size_t seen = 0;
    // The search moves on by one character, so every occurrence is checked.
    for (std::size_t at = screen.find(line); at != std::string::npos; at = screen.find(line, at + 1)) {
        ++seen;
        // Each starts a line of its own: after a line end, or after the
        // progress block was cleared.
        const std::string before = screen.substr(at >= 3 ? at - 3 : 0, at >= 3 ? 3 : at);
        // before holds at most the three characters ahead of the match, e.g. only one when the
        // match starts at 1. The terminal's erase-below sequence \033[J is exactly three
        // characters long.
        EXPECT_TRUE(before.ends_with("\n") || before.ends_with("\033[J")) << screen;
    }
    // At least one such line must have been seen, or the loop above checked nothing.
    EXPECT_GT(seen, 0u) << screen;
    EXPECT_THAT(screen, HasSubstr("Run finished, every selected application succeeded."));
}

TEST_F(kel_lic_cli, run_interrupted_stops_after_the_batch_in_progress)
{
    // Five records. The checks below expect the first batch to carry 1001 and 1002 and to leave
    // 1003 to 1005 unsent.
    for (int alki = 1001; alki <= 1005; ++alki)
        declare(alki);
    stub_http_server stub;
    lic_info_coll corrupt;
    corrupt.add_integer("RESULT", 30);
    // Every request gets the same reply with RESULT 30. hold keeps the stub from answering until
    // it is released, so the first batch is still in flight when the interrupt arrives.
    stub.respond(http_response(200, transport::encode_reply_body(corrupt)));
    stub.hold(true);
    const scoped_env to_stub("ILK_HTTP_SERVER_URL", stub.url());

    const std::filesystem::path out_path = dir / "run.out";
    const std::filesystem::path err_path = dir / "run.err";
    unique_fd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    unique_fd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Standard output and error go to files, so the stopping message can be read while the tool
    // runs and the JSON parsed afterwards.
    const pid_t tool = spawn_process({KEL_LIC_TOOL, "run", "--json"}, -1, out.get(), err.get());
    ASSERT_TRUE(stub.wait_for_requests(1)); // batch 1 of 3 is in the server's hands
    ::kill(tool, SIGINT);
    // Waits up to 30 s, in 20 ms steps, for the tool to say it is stopping; only then is the held
    // batch answered. A timeout does not fail here; the checks below do.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(err_path).find("Stopping after the batches in flight") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stub.hold(false);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFEXITED(status));
    // The interrupted run exits 4 with run_status 2, the two answered results and three unsent
    // records, and only one request reached the stub.
    EXPECT_EQ(WEXITSTATUS(status), 4) << read_file(err_path);

    const json doc = json::parse(read_file(out_path));
    EXPECT_EQ(doc["run_status"], 2);
    EXPECT_EQ(doc["applications"][0]["result"], 30);
    EXPECT_EQ(doc["applications"][1]["result"], 30);
    ASSERT_EQ(doc["unsent"].size(), 3u);
    EXPECT_EQ(doc["unsent"][0]["alki"], 1003);
    EXPECT_EQ(doc["unsent"][2]["alki"], 1005);
    EXPECT_EQ(stub.requests().size(), 1u);
}

// A second Ctrl-C ends the run at once, long before the exchange's time-out
// (60 s), and claims nothing.
TEST_F(kel_lic_cli, a_second_interrupt_stops_a_run_at_once)
{
    declare(1001);
    stub_http_server stub;
    // One record, so the run waits on its only exchange.
    stub.hold(true); // a server that never answers
    const scoped_env to_stub("ILK_HTTP_SERVER_URL", stub.url());
    const std::filesystem::path out_path = dir / "run.out";
    const std::filesystem::path err_path = dir / "run.err";
    unique_fd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    unique_fd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const pid_t tool = spawn_process({KEL_LIC_TOOL, "run"}, -1, out.get(), err.get());
    ASSERT_TRUE(stub.wait_for_requests(1));
    ::kill(tool, SIGINT);
    // The second SIGINT is sent only once the first one's message is on standard error, so the
    // tool takes it as a second interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_file(err_path).find("Stopping after the batches in flight") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(tool, SIGINT);
    int status = 0;
    pid_t ended = 0;
    // Far below the exchange's 60 s bound, however loaded the machine.
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls without blocking every 20 ms until the tool ends or 20 s pass; ended stays 0 while it
    // still runs.
    while ((ended = ::waitpid(tool, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < soon)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Released only after the wait, so an end within it cannot come from the stub answering.
    stub.hold(false);
    // On a timeout the tool is killed and reaped before the failure, so no process outlives the
    // test.
    if (ended == 0) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, &status, 0);
        FAIL() << "the second interrupt did not end the run: " << read_file(err_path);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // Exit 4 with the abandon message, and nothing on standard output claims a registration.
    EXPECT_THAT(read_file(err_path), HasSubstr("stopped at once; the requests in flight were abandoned"));
    EXPECT_THAT(read_file(out_path), ::testing::Not(HasSubstr("Registered")));
}

TEST_F(kel_lic_cli, usage_errors_and_help)
{
    // Exit 2 for no command, a non-numeric ALKI, register without its other required options, and
    // verify without a key.
    EXPECT_EQ(kel_lic({}).exit_code, 2);
    EXPECT_EQ(kel_lic({"register", "--alki", "x"}).exit_code, 2);
    EXPECT_EQ(kel_lic({"register", "--alki", "1001"}).exit_code, 2);
    EXPECT_EQ(kel_lic({"verify"}).exit_code, 2);
    const command_result help = kel_lic({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // The top-level help lists the exit statuses, and each command's own help holds an example.
    EXPECT_THAT(help.out, HasSubstr("Exit status:\n  0  success\n"));
    EXPECT_THAT(help.out, HasSubstr("8  a stored registration does not verify"));
    for (const char* command : {"register", "unregister", "list", "run", "check", "verify"}) {
        const command_result r = kel_lic({command, "--help"});
        EXPECT_EQ(r.exit_code, 0) << command;
        EXPECT_THAT(r.out, HasSubstr("Example")) << command;
    }
}

// A wrong command line is refused before anything is read or sent: exit 2,
// the program's name first and the allowed values named.
TEST_F(kel_lic_cli, wrong_command_lines_are_refused_at_once_naming_what_is_allowed)
{
    struct wrong_case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    // Returns a copy of args with the word after option replaced, or with option and value
    // appended when option is absent.
    auto with = [](std::vector<std::string> args, const std::string& option, const std::string& value) {
        const auto at = std::find(args.begin(), args.end(), option);
        if (at == args.end()) {
            args.insert(args.end(), {option, value});
        } else {
            *(at + 1) = value;
        }
        return args;
    };
    const std::vector<std::string> good = register_args(1001);
    // ALKI must lie in 1 to 2147483647, so 0, negative and hexadecimal values and 2147483648, one
    // above the bound, are refused. Versions run R16 to R27 with a capital R and no space, and
    // purposes are named or numbered 0 to 2.
    const std::vector<wrong_case> cases = {
        {with(good, "--alki", "-5"), 2, "ALKI must be a positive decimal integer"},
        {with(good, "--alki", "0"), 2, "ALKI must be a positive decimal integer"},
        {with(good, "--alki", "0x3e9"), 2, "1 to 2147483647: 0x3e9"},
        {with(good, "--alki", "2147483648"), 2, "ALKI must be a positive decimal integer"},
        {with(good, "--kel-version", "r25"), 2, "R16 to R27: r25"},
        {with(good, "--kel-version", "R 25"), 2, "R16 to R27"},
        {with(good, "--kel-version", "R28"), 2, "R16 to R27: R28"},
        {with(good, "--kel-version", "R15"), 2, "R16 to R27: R15"},
        {with(good, "--purpose", "lifetime"), 2, "temporary (0), evaluation (1) or production (2)"},
        {with(good, "--purpose", "3"), 2, "temporary (0), evaluation (1) or production (2)"},
        {{"unregister", "--alki", "abc"}, 2, "ALKI must be a positive decimal integer"},
        {{"run", "--alki", "1001", "--alki", "-1"}, 2, "ALKI must be a positive decimal integer"},
        {{"regster"}, 2, "'regster' is not a kel-lic command. Did you mean 'register'?"},
        {{"lst"}, 2, "Did you mean 'list'?"},
        {{"list", "--bogus"}, 2, "kel-lic: The following argument was not expected: --bogus"},
        {{"help", "nope"}, 2, "kel-lic: no command 'nope'"},
        {{}, 2, "kel-lic: A subcommand is required"},
    };
    // No wrong command line may reach the server: the POST count is compared after all cases.
    const int before = posts();
    for (const wrong_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const command_result r = kel_lic(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.out;
        EXPECT_THAT(r.err, HasSubstr(c.said));
    }
    EXPECT_EQ(posts(), before);

    // Names and numbers of a purpose, and an unambiguous start of a name.
    for (const char* purpose : {"prod", "Evaluation", "t", "1"}) {
        SCOPED_TRACE(purpose);
        // Each accepted purpose runs with --dry-run, so exit 0 shows it was parsed and nothing was
        // sent.
        std::vector<std::string> args = with(good, "--purpose", purpose);
        args.push_back("--dry-run");
        EXPECT_EQ(kel_lic(args).exit_code, 0);
    }
    // --version prints the program name and a version starting with 0, and help run shows that
    // command's options.
    command_result r = kel_lic({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("kel-lic 0."));
    r = kel_lic({"help", "run"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("--alki"));
}

// Nothing read must never look like nothing stored.
TEST_F(kel_lic_cli, an_unreadable_store_or_node_and_an_empty_run_are_failures)
{
    // A file that is not a store makes list and run exit 1 with a message naming the file, not an
    // empty listing.
    write_file(dir / "not-a-store.db", "plain text, not a store");
    {
        const scoped_env not_a_store("KEL_LIC_STORE", (dir / "not-a-store.db").string());
        for (const char* command : {"list", "run"}) {
            SCOPED_TRACE(command);
            const command_result r = kel_lic({command});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_THAT(r.err, HasSubstr("cannot read the record store " + (dir / "not-a-store.db").string()));
        }
    }
    // No store yet: nothing stored is true for list, and a run with nothing to send fails.
    command_result r = kel_lic({"list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("No stored applications."));
    // With no store file, run finds nothing to register and exits 7, while list above exits 0.
    r = kel_lic({"run"});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_THAT(r.err, HasSubstr("nothing to register"));

    // The program false as the remote shell fails every connection, so each command on a node
    // exits 9, names the node and claims no success.
    const scoped_env shell("KEL_LIC_REMOTE_SHELL", "false");
    for (const char* command : {"list", "run"}) {
        SCOPED_TRACE(command);
        r = kel_lic({command, "--node", "pc1.corp.example"});
        EXPECT_EQ(r.exit_code, 9);
        EXPECT_THAT(r.err, HasSubstr("node pc1.corp.example unreachable"));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("succeeded")));
    }
}

// A declared application waits, unregistered, for a run; declaring it again
// never touches what the run stored.
TEST_F(kel_lic_cli, a_declared_application_is_registered_by_the_next_run_and_never_declared_over)
{
    // The register arguments with the command word replaced by declare.
    std::vector<std::string> declare = register_args(1001);
    declare[0] = "declare";
    command_result r = kel_lic(declare);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("App 1001 (ALKI 1001, R25) declared on this machine."));
    // Declaring sends nothing, and list shows the application as not registered with its purpose.
    EXPECT_EQ(posts(), 0);
    EXPECT_THAT(kel_lic({"list"}).out, HasSubstr("Not registered (Production)"));

    // A run in batch mode registers it. The store dump taken next is compared after the second
    // declare.
    ASSERT_EQ(kel_lic({"run", "--batch"}).exit_code, 0);
    const json before = parsed(kel_lic({"store", "dump", "--json"}));
    declare.push_back("--json");
    r = kel_lic(declare);
    // Declaring over the registered record is refused with exit 1. It declares nothing and leaves
    // every stored record as it was.
    EXPECT_EQ(r.exit_code, 1);
    const json refused = parsed(r);
    EXPECT_EQ(refused["declared"].size(), 0u);
    EXPECT_THAT(refused["error"]["message"].get<std::string>(), HasSubstr("already holds a record of ALKI 1001"));
    EXPECT_EQ(parsed(kel_lic({"store", "dump", "--json"}))["records"], before["records"]);
}

// Under --json every command answers with one object naming its command,
// exit status and error, a failure too, and the same things carry the same
// keys whichever command shows them.
TEST_F(kel_lic_cli, every_json_answer_carries_its_command_status_and_error)
{
    // A registered 1001, a server key, a file that is no store and a remote shell that always
    // fails set up the cases in the table.
    ASSERT_EQ(kel_lic(register_args(1001)).exit_code, 0);
    write_file(dir / "server.pem", server.public_key_pem());
    write_file(dir / "not-a-store.db", "plain text, not a store");
    const std::string not_a_store = "--store=" + (dir / "not-a-store.db").string();
    const scoped_env shell("KEL_LIC_REMOTE_SHELL", "false");
    struct answer_case {
        std::vector<std::string> args;
        std::string command;
        int status;
        const char* kind; // of the error; nullptr on success
    };
    // In these cases each error kind goes with one exit status: node_unreachable 9, nothing_found
    // 7, server_unreachable 5, usage 2 and the general error 1.
    const std::vector<answer_case> cases = {
        {{"list"}, "list", 0, nullptr},
        {{"host"}, "host", 0, nullptr},
        {{"config"}, "config", 0, nullptr},
        {{"store", "dump"}, "store dump", 0, nullptr},
        {{"verify", "--public-key", (dir / "server.pem").string()}, "verify", 0, nullptr},
        {{"list", "--node", "pc1.corp.example"}, "list", 9, "node_unreachable"},
        {{"store", "dump", "--node", "pc1.corp.example"}, "store dump", 9, "node_unreachable"},
        {{"run", not_a_store}, "run", 1, "error"},
        {{"store", "dump", not_a_store}, "store dump", 1, "error"},
        {{"run", "--alki", "7"}, "run", 7, "nothing_found"},
        {{"verify", "--public-key", (dir / "missing.pem").string()}, "verify", 1, "error"},
        {{"check", "--server", "http://127.0.0.1:1/tools/ilk_http_server"}, "check", 5, "server_unreachable"},
        {{"offline", "apply", (dir / "missing.reply").string(), "--public-key", (dir / "server.pem").string()},
         "offline apply",
         1,
         "error"},
        {{"list", "--alki", "1001"}, "list", 2, "usage"},
        {{"regster"}, "regster", 2, "usage"},
    };
    for (const answer_case& c : cases) {
        std::vector<std::string> args = c.args;
        // --json is appended to every case, so each answer must be one object holding command,
        // exit_status and error, with error null on success.
        args.push_back("--json");
        SCOPED_TRACE(testing::PrintToString(args));
        const command_result r = kel_lic(args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        const json doc = parsed(r);
        EXPECT_EQ(doc["command"], c.command);
        EXPECT_EQ(doc["exit_status"], c.status);
        ASSERT_TRUE(doc.contains("error"));
        if (c.kind == nullptr) {
            EXPECT_TRUE(doc["error"].is_null()) << doc.dump();
            continue;
        }
        EXPECT_EQ(doc["error"]["kind"], c.kind);
        const std::string message = doc["error"]["message"].get<std::string>();
        EXPECT_FALSE(message.empty());
        // Other messages must also appear on standard error; a usage message is worded by the
        // parser and is not compared.
        if (c.kind != std::string("usage")) { // the parser's own words for usage
            EXPECT_THAT(r.err, HasSubstr(message));
        }
    }

    // An application is described by the same keys in list, verify and store dump.
    const json listed = parsed(kel_lic({"list", "--json"}))["applications"][0];
    const json verified =
        parsed(kel_lic({"verify", "--public-key", (dir / "server.pem").string(), "--json"}))["applications"][0];
    for (const auto& [key, value] : listed.items())
        EXPECT_TRUE(verified.contains(key)) << key;
    EXPECT_EQ(verified["alki"], 1001);
    EXPECT_EQ(verified["signature"], "valid");
    const json dumped = parsed(kel_lic({"store", "dump", "--json"}))["records"][0];
    EXPECT_EQ(dumped["alki"], 1001);
    EXPECT_TRUE(dumped["members"].is_array());
}

// The completion script comes from the parser's definitions: what it offers
// is what the parser takes.
TEST_F(kel_lic_cli, bash_completion_offers_the_commands_and_options_the_parser_takes)
{
    const command_result script = kel_lic({"completion", "bash"});
    ASSERT_EQ(script.exit_code, 0) << script.err;
    // The script comes from the tool itself and is written to a file that bash sources for each
    // case.
    write_file(dir / "kel-lic.bash", script.out);
    struct completion_case {
        std::string words; // as typed, the last one being completed
        std::string offered;
    };
    // Each typed line must complete to exactly one word.
    const std::vector<completion_case> cases = {
        {"kel-lic reg", "register"},
        {"kel-lic register --al", "--alki"},
        {"kel-lic store d", "dump"},
        {"kel-lic store dump --st", "--store"},
        {"kel-lic run --node pc1 --dr", "--dry-run"},
        {"kel-lic --vers", "--version"},
    };
    for (const completion_case& c : cases) {
        SCOPED_TRACE(c.words);
        // bash -c gets the script path as $0 and the typed line as $1. The line is split into
        // COMP_WORDS and COMP_CWORD is set to its last index, so "kel-lic register --al" gives 2.
        // _kel_lic then fills COMPREPLY, which is echoed on one line.
        const command_result r = run_command({"bash", "-c",
                                              "source \"$0\"; COMP_WORDS=($1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                              "_kel_lic; echo \"${COMPREPLY[*]}\"",
                                              (dir / "kel-lic.bash").string(), c.words});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.offered + "\n");
    }
}

// Settings: the configuration file, then the environment, then an option;
// `config` says which one is in force, and never shows a secret.
TEST_F(kel_lic_cli, settings_come_from_the_file_the_environment_and_options_in_that_order)
{
    const std::string file_store = (dir / "file-store.db").string();
    write_file(dir / "kel-lic.conf", "# site\n"
                                     "KEL_LIC_STORE = " +
                                         file_store +
                                         "\n"
                                         "PROXY_USER = \"site user\"\n"
                                         "PROXY_PASSWORD = hunter2\n");
    // Readable and writable by the owner alone, so the file's password is taken.
    std::filesystem::permissions(dir / "kel-lic.conf",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // With the fixture's KEL_LIC_STORE replaced by an empty value, the checks expect the file's
    // store to be in force.
    const scoped_env no_store("KEL_LIC_STORE", "");
    command_result r = kel_lic({"config", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, json> in_force;
    const json doc = parsed(r);
    // Settings are indexed by name so each can be checked for its value and origin.
    for (const json& s : doc["settings"])
        in_force[s["name"]] = s;
    EXPECT_EQ(in_force["KEL_LIC_STORE"]["value"], file_store);
    EXPECT_EQ(in_force["KEL_LIC_STORE"]["origin"], (dir / "kel-lic.conf").string() + ":2");
    EXPECT_EQ(in_force["PROXY_USER"]["value"], "site user");
    // The password is reported as set with a null value, and the plain output below never contains
    // it.
    EXPECT_EQ(in_force["PROXY_PASSWORD"]["set"], true);
    EXPECT_TRUE(in_force["PROXY_PASSWORD"]["value"].is_null());
    EXPECT_EQ(in_force["ILK_HTTP_SERVER_URL"]["origin"], "environment");
    r = kel_lic({"config"});
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("hunter2")));

    // The file's store is the one used; the environment and then --store win over it.
    {
        // The record goes into the file's store, which list then finds while the environment gives
        // no store.
        const scoped_env in_file("KEL_LIC_STORE", file_store);
        declare(1001);
    }
    r = kel_lic({"list", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parsed(r)["applications"].size(), 1u);
    {
        // An environment store wins over the file and is empty, and --store wins over both. The
        // first unregister removes 1001 from the file's store, and the second finds nothing, exit
        // 7.
        const scoped_env env_store("KEL_LIC_STORE", (dir / "env-store.db").string());
        r = kel_lic({"list", "--json"});
        EXPECT_EQ(parsed(r)["applications"].size(), 0u);
        EXPECT_EQ(kel_lic({"unregister", "--alki", "1001", "--store", file_store}).exit_code, 0);
        EXPECT_EQ(kel_lic({"unregister", "--alki", "1001", "--store", file_store}).exit_code, 7);
    }

    // A secret in a file others can read is not taken; an unknown name is an error naming its line.
    std::filesystem::permissions(dir / "kel-lic.conf", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    // Once others can read the file, its password is ignored with a warning.
    r = kel_lic({"config", "--json"});
    EXPECT_THAT(r.err, HasSubstr("PROXY_PASSWORD ignored: other users can read the file"));
    write_file(dir / "kel-lic.conf", "ILK_HTTP_SERVER = x\n");
    r = kel_lic({"list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("kel-lic.conf:1: unknown setting ILK_HTTP_SERVER"));
}

TEST_F(kel_lic_cli, a_server_url_without_a_scheme_is_taken_as_http_and_said_once)
{
    const std::string full = server.url();
    const command_result r = kel_lic({"check", "--server", full.substr(full.find("://") + 3)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "has no scheme; using " + full), 1);
}

// On a terminal an unreachable server brings the proxy prompt; --batch never
// asks. Run where nothing but loopback exists, so no packet leaves.
TEST_F(kel_lic_cli, batch_never_asks_for_a_proxy_even_on_a_terminal)
{
    const scoped_env far("ILK_HTTP_SERVER_URL", "http://10.255.255.1:8080/tools/ilk_http_server");
    // unshare -n gives the command a new network namespace in which sh brings loopback up and
    // execs the tool. "isolated" is sh's $0, so "$@" starts at the tool path.
    auto isolated = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$@\"", "isolated",
                                   KEL_LIC_TOOL});
        return args;
    };
    {
        // On a terminal the failed check asks for a proxy. An empty answer declines, and the run
        // is left to end.
        terminal_process asking(isolated({"check"}));
        EXPECT_TRUE(asking.wait_for("Proxy host:")) << asking.screen();
        asking.type("\n");
        asking.finish();
    }
    // With --batch the same check exits 5 and the prompt never appears on screen.
    terminal_process batch(isolated({"check", "--batch"}));
    const terminal_process::outcome done = batch.finish();
    EXPECT_EQ(done.exit_code, 5) << batch.screen();
    EXPECT_THAT(batch.screen(), ::testing::Not(HasSubstr("Proxy host:")));

    const command_result r = kel_lic({"register", "--alki", "1001", "--kel-version", "R25", "--customer", "K", "--app",
                                      "A", "--company", "C", "--ask", "--batch"});
    // --ask and --batch together are a usage error, exit 2.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("excludes --batch"));
}

// A user who cannot write the store gets no registration on the server
// that this machine could not keep.
TEST_F(kel_lic_cli, a_store_that_cannot_be_written_stops_register_before_anything_is_sent)
{
    const int before = posts();
    std::vector<std::string> args = register_args(1001);
    // runuser runs the tool as nobody. The test expects that user to be unable to write the
    // fixture's store: exit 1, messages naming the store and saying nothing was sent, and no new
    // POST.
    args.insert(args.begin(), {"runuser", "-u", "nobody", "--", KEL_LIC_TOOL});
    const command_result r = run_command(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("cannot write the record store " + (dir / "store.db").string()));
    EXPECT_THAT(r.err, HasSubstr("nothing was sent"));
    EXPECT_EQ(posts(), before);
}

} // namespace
} // namespace kel::test
