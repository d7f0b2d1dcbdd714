// The request handling in process: codes per record, batch failures, serials
// and signatures, without HTTP.
#include "core/catalogue.h"
#include "core/registration_store.h"
#include "core/request_handler.h"
#include "core/signing_key.h"
#include "support/process.h"
#include "support/server_records.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kel::server;
using namespace kel::test;

// 2026-03-01 00:30 UTC: still February 28th west of Greenwich.
constexpr std::time_t fixed_time = 1772325000;

// Fixture that wires one request_handler to a two-product catalogue, a registration store and a
// newly generated signing key, all under a temporary directory. Its clock always returns
// fixed_time, so registration dates can be checked exactly.
class request_handler_test : public testing::Test {
protected:
    // Members are built in declaration order. dir therefore exists before store and key take paths
    // inside it, and handler is built only after products, store and key; reordering the members
    // below would break this.
    request_handler_test()
        : products(catalogue::parse(R"({"products": [
              {"alki": 1001, "name": "Demo Modeller", "versions": ["R24", "R25"]},
              {"alki": 2002, "name": "Old Modeller", "versions": ["R16"]}]})")),
          store((dir / "registrations.db").string()), key(signing_key::generate((dir / "key.pem").string())),
          handler(products, store, key, [] { return fixed_time; })
    {}

    // Encodes the records into a request body, runs it through the handler and returns the parsed
    // reply. When out is given, it also gets the raw result, so a test can check the body text,
    // batch_result and the per-record codes.
    lic_info_coll handle(const std::vector<lic_info_coll>& records, handler_result* out = nullptr)
    {
        const handler_result r = handler.handle(request_body(records));
        if (out)
            *out = r;
        return parse_reply(r.body);
    }

    temp_dir dir;
    catalogue products;
    registration_store store;
    signing_key key;
    request_handler handler;
};

TEST_F(request_handler_test, registration_carries_serial_utc_day_and_verifiable_key)
{
    // With the clock fixed at fixed_time, the local date in this zone would still be February
    // 28th. The RegDate check below therefore passes only if the day is taken in UTC.
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    handler_result result;
    const lic_info_coll reply = handle({make_application({})}, &result);
    // rfind with position 0 is a prefix test: the reply must start with this marker and end with a
    // newline.
    EXPECT_EQ(result.body.rfind("KelLicInfoData=3V", 0), 0u);
    EXPECT_EQ(result.body.back(), '\n');
    // The reply has a batch-level RESULT and a RESULT in each returned record; both are 0 for a
    // successful registration.
    EXPECT_EQ(integer_field(reply, "RESULT"), 0);
    const lic_info_coll& r = returned(reply, 0);
    EXPECT_EQ(integer_field(r, "RESULT"), 0);
    EXPECT_EQ(string_field(r, "RegDate"), "2026/03/01");
    const int serial = integer_field(r, "RegSerial");
    EXPECT_GT(serial, 0);
    // The signed text joins ALKI, version, host name, MAC address, purpose, serial and date with
    // '|', in that order.
    const std::string message =
        "1001|R25|host1.example.test|00:11:22:33:44:55|1|" + std::to_string(serial) + "|2026/03/01";
    // Checks that registration_message builds exactly this text, so the signature check below
    // covers the same bytes a client would rebuild.
    EXPECT_EQ(registration_message(1001, "R25", "host1.example.test", "00:11:22:33:44:55", 1, serial, "2026/03/01"),
              message);
    EXPECT_TRUE(signature_verifies(key.public_key_pem(), message, string_field(r, "RegKey")));
    // Adding one character must make verification fail, so the check above cannot pass for just
    // any message.
    EXPECT_FALSE(signature_verifies(key.public_key_pem(), message + "x", string_field(r, "RegKey")));
}

// Sends every case in one batch and checks each record's own code, which shows that a bad record
// fails neither the others nor the batch.
TEST_F(request_handler_test, result_code_per_record)
{
    struct case_t {
        const char* what;
        lic_info_coll record;
        int expected;
    };
    std::vector<case_t> cases;
    cases.push_back({"registered", make_application({}), 0});
    // Product 4242 is not in the fixture catalogue; this record is expected to get 35.
    cases.push_back({"unknown ALKI", make_application({.alki = 4242}), 35});
    // R23 is not among the versions of product 1001. It is expected to get 36, as is the lowercase
    // r25 below, so version names must match exactly.
    cases.push_back({"version not offered", make_application({.version = "R23"}), 36});
    cases.push_back({"not a release name", make_application({.version = "r25"}), 36});
    // For each of these fields, a copy of a valid record that lacks only that field must be
    // refused with 30.
    for (const char* name : {"CustName", "AppName", "KelVersion", "EndUserCompany", "ILKPurpose", "ALKI", "MACAddress",
                             "IPAddress", "HOSTNAME", "MACType"}) {
        lic_info_coll r = make_application({});
        lic_info_coll without;
        for (int i = 0; i < r.get_count(); ++i)
            if (std::string(r.get(i)->get_name()) != name)
                without.add(r.get(i));
        cases.push_back({name, without, 30});
    }
    {
        // R16 predates the MAC kind: no MACType needed.
        lic_info_coll r;
        // Product 2002 offers only R16. The copy below drops MACType and is still expected to
        // register.
        const lic_info_coll full = make_application({.alki = 2002, .version = "R16"});
        for (int i = 0; i < full.get_count(); ++i)
            if (std::string(full.get(i)->get_name()) != "MACType")
                r.add(full.get(i));
        cases.push_back({"R16 without MACType", r, 0});
    }
    {
        // MACAddress is emptied, and ALKI is re-added as the text "1001" in its original place;
        // this record is expected to get 30.
        lic_info_coll r = make_application({});
        r.set_string("MACAddress", "");
        lic_info_coll wrong_type;
        for (int i = 0; i < r.get_count(); ++i) {
            if (std::string(r.get(i)->get_name()) == "ALKI")
                wrong_type.add_string("ALKI", "1001");
            else
                wrong_type.add(r.get(i));
        }
        cases.push_back({"ALKI as text", wrong_type, 30});
    }

    std::vector<lic_info_coll> records;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // GUIINDEX i is set on each record and must come back unchanged on reply record i, which
        // ties each answer to its request.
        cases[i].record.set_integer("GUIINDEX", static_cast<int>(i));
        records.push_back(cases[i].record);
    }
    handler_result result;
    const lic_info_coll reply = handle(records, &result);
    EXPECT_EQ(integer_field(reply, "RESULT"), 0);
    // There must be one reply record per request record, in request order, and one entry in
    // result.results per record.
    ASSERT_EQ(reply.find("Data")->get_array().get_count(), static_cast<int>(cases.size()));
    ASSERT_EQ(result.results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const lic_info_coll& r = returned(reply, static_cast<int>(i));
        EXPECT_EQ(integer_field(r, "RESULT"), cases[i].expected) << cases[i].what;
        EXPECT_EQ(result.results[i], cases[i].expected) << cases[i].what;
        EXPECT_EQ(integer_field(r, "GUIINDEX"), static_cast<int>(i)) << cases[i].what;
        // A RegKey must be present exactly when the record was registered.
        EXPECT_EQ(r.find("RegKey") != nullptr, cases[i].expected == 0) << cases[i].what;
    }
}

// Values longer than a client can store are refused per record, at the
// first length past the limit; the other records of the batch go on.
TEST_F(request_handler_test, values_longer_than_a_client_stores_get_30)
{
    struct case_t {
        const char* what;
        lic_info_coll record;
        int expected;
    };
    // Makes a wide host name of the given length: 255 characters is accepted and 256 is refused.
    const auto host = [](std::size_t length) { return std::u16string(length, u'h'); };
    std::vector<case_t> cases;
    cases.push_back({"host name of 255", make_application({.hostname = host(255)}), 0});
    cases.push_back({"host name of 256", make_application({.hostname = host(256)}), 30});
    {
        lic_info_coll r = make_application({});
        lic_info_coll narrow;
        for (int i = 0; i < r.get_count(); ++i) {
            // Replaces the wide HOSTNAME with a narrow string of 256 characters, which shows the
            // limit holds whatever the string type.
            if (std::string(r.get(i)->get_name()) == "HOSTNAME")
                narrow.add_string("HOSTNAME", std::string(256, 'h').c_str());
            else
                narrow.add(r.get(i));
        }
        cases.push_back({"narrow host name of 256", narrow, 30});
    }
    // The pairs put the general text limit between 1999 and 2000. CustName as wide text and
    // IPAddress as narrow text are both accepted at 1999 and refused at 2000.
    for (const auto& [length, expected] : {std::pair{std::size_t{1999}, 0}, std::pair{std::size_t{2000}, 30}}) {
        // The host names wide.test and narrow.test give each accepted record its own stored row,
        // so store.count below can show that both were stored.
        lic_info_coll wide = make_application({.hostname = u"wide.test"});
        wide.set_wstring("CustName", std::u16string(length, u'c').c_str());
        cases.push_back({"wide text", wide, expected});
        lic_info_coll narrow = make_application({.hostname = u"narrow.test"});
        narrow.set_string("IPAddress", std::string(length, '1').c_str());
        cases.push_back({"narrow text", narrow, expected});
    }
    lic_info_coll status = make_application({});
    // A Status of 600 * 1024 = 614400 wide characters, a field outside the required list tested
    // earlier, must also be refused with 30.
    status.set_wstring("Status", std::u16string(600 * 1024, u's').c_str());
    cases.push_back({"any text field", status, 30});

    std::vector<lic_info_coll> records;
    for (const auto& c : cases)
        records.push_back(c.record);
    const lic_info_coll reply = handle(records);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const lic_info_coll& r = returned(reply, static_cast<int>(i));
        EXPECT_EQ(integer_field(r, "RESULT"), cases[i].expected) << i << " " << cases[i].what;
        EXPECT_EQ(r.find("RegKey") != nullptr, cases[i].expected == 0) << i << " " << cases[i].what;
    }
    EXPECT_EQ(store.count(), 3); // the host of 255, "wide.test" and "narrow.test"
}

TEST_F(request_handler_test, unreadable_bodies_get_batch_result_30)
{
    // A record with RESULT but no Data array, serialized and encoded the way a real request is, so
    // only the missing Data makes the body unreadable.
    lic_info_coll no_data;
    no_data.add_integer("RESULT", 0);
    lic_info_stream s;
    s.set_write_version(1, 1);
    no_data.serialize(s);
    const std::string without_data = kel::transport::lic_symbol_codec(1, 3).encode(s.get_text());

    // A Data array that holds an integer instead of records.
    lic_info_coll scalar_data;
    lic_info_array numbers;
    numbers.add_integer(5);
    scalar_data.add_array("Data", numbers);
    scalar_data.serialize(s);
    const std::string data_of_integers = kel::transport::lic_symbol_codec(1, 3).encode(s.get_text());

    const std::string valid = request_body({make_application({})});
    // Each body must be refused as a whole. The list covers an empty body, plain text, the two
    // characters 3V alone, a valid body whose first two characters are replaced by 9V or 0V,
    // characters outside the encoding, a body cut in half, the marker alone, a long run of one
    // character, and a string whose explicit length of 7 keeps its embedded NUL.
    const std::vector<std::string> bodies{
        "",
        "garbage",
        "3V",
        "9V" + valid.substr(2),
        "3V!!!!",
        valid.substr(0, valid.size() / 2),
        "KelLicInfoData=",
        "0V" + valid.substr(2),
        "3V" + std::string(1000, 'A'),
        without_data,
        data_of_integers,
        std::string("3VAB\0CD", 7),
    };
    // For each body, batch_result and the reply's RESULT are 30, and the reply has no Data, so no
    // answer is made per record.
    for (const auto& body : bodies) {
        const handler_result result = handler.handle(body);
        // Only the first 40 characters are printed, which keeps long bodies out of failure
        // messages.
        EXPECT_EQ(result.batch_result, 30) << body.substr(0, 40);
        const lic_info_coll reply = parse_reply(result.body);
        EXPECT_EQ(integer_field(reply, "RESULT"), 30);
        EXPECT_EQ(reply.find("Data"), nullptr);
    }
}

// Records past the limit are counted on the text alone: nothing is read into
// records, stored or answered per record.
TEST_F(request_handler_test, requests_over_the_record_limit_are_refused_unread)
{
    // Same dependencies as the fixture handler, with a record limit of 3 as the last argument.
    const request_handler limited(
        products, store, key, [] { return fixed_time; }, 3);
    // Builds n applications with distinct host names, so each accepted record becomes a new stored
    // registration.
    const auto apps = [](int n, const char* prefix) {
        std::vector<lic_info_coll> records;
        for (int i = 0; i < n; ++i) {
            const std::string host = prefix + std::to_string(i) + ".test";
            records.push_back(make_application({.hostname = std::u16string(host.begin(), host.end())}));
        }
        return records;
    };
    lic_info_array empties;
    for (int i = 0; i < 3; ++i)
        empties.add(lic_info_coll());
    // Data holds one record and Extra holds three empty ones, four in all and one over the limit,
    // so records in other arrays count too.
    lic_info_coll nested;
    nested.add_array("Data", [&] {
        lic_info_array data;
        data.add(make_application({.hostname = u"nested.test"}));
        return data;
    }());
    nested.add_array("Extra", empties);
    // The header carries the count 100000 and is followed here by 100000 "0" lines. The fourth
    // case below follows the same header with only one.
    std::string empty_records = "1\n1\n4 Data 3 100000\n";
    for (int i = 0; i < 100000; ++i)
        empty_records += "0\n";

    struct case_t {
        const char* what;
        const request_handler& handler;
        std::string body;
        bool refused;
    };
    // The fourth case is not refused by the limit of 3 even though its header says 100000, so the
    // limit counts what the text holds. The last case uses the fixture handler, whose default
    // limit is below 100000.
    const std::vector<case_t> cases{
        {"as many as allowed", limited, request_body(apps(3, "three-")), false},
        {"one more than allowed", limited, request_body(apps(4, "four-")), true},
        {"records in another array count too", limited, request_body_of(nested), true},
        {"a count beyond the end of the text", limited, request_body_of_text("1\n1\n4 Data 3 100000\n0\n"), false},
        {"100000 empty records under the default limit", handler, request_body_of_text(empty_records), true},
    };
    for (const auto& c : cases) {
        // The count is taken before each case, which shows that a refused request stores nothing.
        const long long stored = store.count();
        const handler_result result = c.handler.handle(c.body);
        EXPECT_EQ(result.too_many_records, c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(result.batch_result, 30) << c.what;
            EXPECT_EQ(integer_field(parse_reply(result.body), "RESULT"), 30) << c.what;
            EXPECT_TRUE(result.results.empty()) << c.what;
            EXPECT_EQ(store.count(), stored) << c.what;
        } else {
            EXPECT_FALSE(result.body.empty()) << c.what;
        }
    }
    // Only the first case stores its three records; the nested record is refused along with its
    // whole request.
    EXPECT_EQ(store.count(), 3); // the three of the batch within the limit
}

TEST(server_log_summary, is_bounded_whatever_the_number_of_records)
{
    // Builds a result that holds only the given per-record codes.
    const auto with = [](std::vector<int> results) {
        handler_result r;
        r.results = std::move(results);
        return r;
    };
    std::vector<int> many(100000, 0);
    // 100000 records, all 0 except ten with 35 and one with 33 at index 5.
    for (const std::size_t i : {4, 17, 30, 31, 32, 33, 34, 35, 36, 99999})
        many[i] = 35;
    many[5] = 33;
    handler_result refused;
    refused.too_many_records = true;
    handler_result unreadable;
    unreadable.batch_result = 30;
    struct case_t {
        const char* what;
        handler_result result;
        std::string expected;
    };
    // Up to 16 codes are listed one by one; from 17 they are counted per code as code x count. In
    // the large case, 100000 - 11 = 99989 records are 0. Eight of the 11 failed indices are listed
    // in order, 4,5,17,30,31,32,33,34, then "...".
    const std::vector<case_t> cases{
        {"a client's batch", with({0, 35}), "records=2 batch=0 results=0,35"},
        {"an unreadable body", unreadable, "records=0 batch=30 results=-"},
        {"sixteen records are listed", with(std::vector<int>(16, 0)),
         "records=16 batch=0 results=0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
        {"more are counted per result", with(std::vector<int>(17, 0)), "records=17 batch=0 results=0x17"},
        {"and the first records not registered named", with(many),
         "records=100000 batch=0 results=0x99989,33x1,35x10 not-registered=4,5,17,30,31,32,33,34,..."},
        {"a refused request", refused, "records=too-many"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_summary(c.result), c.expected) << c.what;
}

TEST_F(request_handler_test, same_key_keeps_serial_and_signs_current_purpose)
{
    // The same host, MAC, product and version are sent with purpose 0 and then purpose 2. The
    // serial stays the same, and the new key signs purpose 2.
    const int first = integer_field(returned(handle({make_application({.purpose = 0})}), 0), "RegSerial");
    const lic_info_coll again = returned(handle({make_application({.purpose = 2})}), 0);
    EXPECT_EQ(integer_field(again, "RegSerial"), first);
    EXPECT_TRUE(signature_verifies(
        key.public_key_pem(),
        registration_message(1001, "R25", "host1.example.test", "00:11:22:33:44:55", 2, first, "2026/03/01"),
        string_field(again, "RegKey")));
    // A different MAC address or version gets a new serial each time. The store then holds three
    // rows, so purpose is not part of what identifies a registration.
    const int other_mac =
        integer_field(returned(handle({make_application({.mac = "00:11:22:33:44:66"})}), 0), "RegSerial");
    const int other_version = integer_field(returned(handle({make_application({.version = "R24"})}), 0), "RegSerial");
    EXPECT_NE(other_mac, first);
    EXPECT_NE(other_version, first);
    EXPECT_NE(other_version, other_mac);
    EXPECT_EQ(store.count(), 3);
}

TEST_F(request_handler_test, hostname_as_string_or_non_ascii_wide_text)
{
    // The same record, but with HOSTNAME as a narrow string.
    lic_info_coll narrow;
    const lic_info_coll full = make_application({});
    for (int i = 0; i < full.get_count(); ++i) {
        if (std::string(full.get(i)->get_name()) == "HOSTNAME")
            narrow.add_string("HOSTNAME", "plain.example.test");
        else
            narrow.add(full.get(i));
    }
    const lic_info_coll reply = handle({narrow, make_application({.hostname = u"h\u00f4te-\u5317.example.test"})});
    const lic_info_coll& a = returned(reply, 0);
    ASSERT_EQ(integer_field(a, "RESULT"), 0);
    // Each reply record echoes HOSTNAME in the type it was sent as.
    EXPECT_EQ(a.find("HOSTNAME")->get_type(), lic_type_string);
    EXPECT_EQ(string_field(a, "HOSTNAME"), "plain.example.test");

    const lic_info_coll& b = returned(reply, 1);
    ASSERT_EQ(integer_field(b, "RESULT"), 0);
    EXPECT_EQ(b.find("HOSTNAME")->get_type(), lic_type_wstring);
    EXPECT_EQ(std::u16string(b.find("HOSTNAME")->get_wstring()), u"h\u00f4te-\u5317.example.test");
    // The signed message carries the host name as the UTF-8 encoding of the wide text that was
    // sent.
    EXPECT_TRUE(
        signature_verifies(key.public_key_pem(),
                           registration_message(1001, "R25", "h\xc3\xb4te-\xe5\x8c\x97.example.test",
                                                "00:11:22:33:44:55", 1, integer_field(b, "RegSerial"), "2026/03/01"),
                           string_field(b, "RegKey")));
}

TEST(server_catalogue, refuses_malformed_catalogues)
{
    // Each text must be refused. The list covers an empty text, a top-level array, products that
    // is not an array, a product without alki, alki as text, a version that is not a string, a
    // repeated alki and an alki too large to accept.
    for (const char* text :
         {"", "[]", R"({"products": {}})", R"({"products": [{"name": "x", "versions": []}]})",
          R"({"products": [{"alki": "1", "versions": []}]})", R"({"products": [{"alki": 1, "versions": [1]}]})",
          R"({"products": [{"alki": 1, "versions": []}, {"alki": 1, "versions": []}]})",
          R"({"products": [{"alki": 99999999999, "versions": []}]})"}) {
        EXPECT_THROW(catalogue::parse(text), std::runtime_error) << text;
    }
    // A well-formed catalogue: alki 7 is found with R20 among its versions, and alki 8 is absent.
    const catalogue c = catalogue::parse(R"({"products": [{"alki": 7, "versions": ["R20"]}]})");
    ASSERT_NE(c.find(7), nullptr);
    EXPECT_TRUE(c.find(7)->versions.contains("R20"));
    EXPECT_EQ(c.find(8), nullptr);
}

TEST(server_signing_key, generated_key_is_private_to_its_owner_and_never_overwritten)
{
    temp_dir dir;
    const auto path = dir / "key.pem";
    const signing_key key = signing_key::generate(path.string());
    // Masking with perms::all keeps only the permission bits. The file must be readable and
    // writable by its owner and by nobody else.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(signing_key::load(path.string()).public_key_pem(), key.public_key_pem());
    // generate refuses a path that already exists, so an existing key is never replaced.
    EXPECT_THROW(signing_key::generate(path.string()), std::runtime_error);
    // A file that is not PEM must fail to load.
    write_file(dir / "not-a-key.pem", "hello");
    EXPECT_THROW(signing_key::load((dir / "not-a-key.pem").string()), std::runtime_error);
}

// An encrypted key fails at once instead of asking for its passphrase.
TEST(server_signing_key, encrypted_key_is_refused_without_a_prompt)
{
    temp_dir dir;
    const std::string path = (dir / "encrypted.pem").string();
    // Makes an ed25519 key encrypted with a passphrase, using the openssl command line.
    const command_result made =
        run_command({"openssl", "genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:x", "-out", path});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // load must throw a runtime_error whose message mentions the passphrase; a successful load
    // counts as a failure.
    try {
        (void)signing_key::load(path);
        ADD_FAILURE() << "an encrypted key was loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("passphrase"), std::string::npos) << e.what();
    }
}

} // namespace
