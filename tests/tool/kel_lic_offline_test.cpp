// kel-lic offline: a site without a network writes its requests to a file,
// the registration service answers the file elsewhere, and the reply is
// applied on the site. The site's commands run in a network namespace with
// loopback only, where the service cannot be reached.
#include "support/declared_record.h"
#include "support/private_hosts.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/test_remote_shell.h"

#include "transport/registration_body.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kel::test {
namespace {

using json = nlohmann::json;

class private_nodes : public ::testing::Environment {
public:
    void SetUp() override
    {
        enter_private_hosts({{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}});
    }
};
[[maybe_unused]] auto* const nodes_environment = ::testing::AddGlobalTestEnvironment(new private_nodes);

// `args` in a network namespace of its own with loopback up and no route:
// the service's address there is nobody's.
command_result isolated(std::vector<std::string> args)
{
    args.insert(args.begin(), {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$@\"", "isolated"});
    return run_command(args);
}

command_result kel_lic_isolated(std::vector<std::string> args)
{
    args.insert(args.begin(), KEL_LIC_TOOL);
    return isolated(std::move(args));
}

json as_json(const command_result& r)
{
    return json::parse(r.out.empty() ? std::string("{}") : r.out);
}

server_setup two_products()
{
    server_setup setup;
    setup.catalogue_json = R"({"products": [{"alki": 1001, "name": "A", "versions": ["R25"]},)"
                           R"({"alki": 1002, "name": "B", "versions": ["R25"]}]})";
    return setup;
}

void declare(kel_lic_host_mgr host, int alki)
{
    ASSERT_EQ(host.set_application_lic_info(alki, declared_record(alki)), 1);
}

// The RegSerial a host holds for `alki`, or -1.
int serial_on(kel_lic_host_mgr host, int alki)
{
    lic_info_array records;
    int serial = -1;
    if (host.get_application_lic_info(alki, records) == 1 && records.get_count() == 1)
        lic_info_get_integer(records.get_coll(0), "RegSerial", serial);
    return serial;
}

// The serial of each returned record of a reply body, by ALKI.
std::map<int, int> serials_in(const std::string& reply_body)
{
    lic_info_coll reply;
    EXPECT_TRUE(transport::decode_reply_body(reply_body, reply));
    std::map<int, int> serials;
    lic_info_array returned;
    lic_info_get_array(reply, "Data", returned);
    for (int i = 0; i < returned.get_count(); ++i) {
        int alki = 0;
        int serial = -1;
        lic_info_get_integer(returned.get_coll(i), "ALKI", alki);
        lic_info_get_integer(returned.get_coll(i), "RegSerial", serial);
        serials[alki] = serial;
    }
    return serials;
}

struct offline_site {
    test_remote_shell shell{KEL_LIC_TOOL};
    scoped_env connect{"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "5000"};
    scoped_env overall{"KEL_LIC_REMOTE_TIMEOUT_MS", "20000"};
    cleared_client_settings cleared;
    server_process server{two_products()};
    scoped_env url{"ILK_HTTP_SERVER_URL", server.url()};
    temp_dir dir;
    scoped_env local_store{"KEL_LIC_STORE", (dir / "local.db").string()};

    std::string public_key() const
    {
        write_file(dir / "server.pem", server.public_key_pem());
        return (dir / "server.pem").string();
    }
    /// kel-lic-server answer on the service's database, catalogue and key, in
    /// a namespace of its own.
    command_result answer(const std::string& in, const std::string& out, const std::string& key = {}) const
    {
        return isolated({KEL_LIC_SERVER_PATH, "answer", "--in", in, "--out", out, "--catalogue",
                         (server.dir() / "catalogue.json").string(), "--db", server.db_path().string(), "--key",
                         key.empty() ? server.key_path().string() : key});
    }
};

TEST(kel_lic_offline, a_site_without_a_network_is_registered_through_files)
{
    offline_site site;
    kel_lic_host_mgr local;
    declare(local, 1001);
    declare(kel_lic_host_mgr(KELUString("node1.test"), 0), 1001);
    declare(kel_lic_host_mgr(KELUString("node2.test"), 0), 1002);
    const std::string request = (site.dir / "site.req").string();
    const std::string reply = (site.dir / "site.reply").string();

    // The service is out of reach where the site's commands run.
    EXPECT_EQ(kel_lic_isolated({"check"}).exit_code, 5);

    command_result r = kel_lic_isolated({"offline", "request", "--node", "localhost", "--node", "node1.test", "--node",
                                         "node2.test", "--out", request});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string file = read_file(request);
    EXPECT_TRUE(file.starts_with("KelLicOfflineRequest 1\nCreated: ")) << file;
    EXPECT_NE(file.find("Hosts: "), std::string::npos);
    EXPECT_NE(file.find("node2.test"), std::string::npos);
    EXPECT_NE(file.find("\nRecords: 3\n\n"), std::string::npos);
    EXPECT_EQ(registrations_of(site.server, "node1.test"), 0);

    r = site.answer(request, reply);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    r = kel_lic_isolated({"offline", "apply", reply, "--public-key", site.public_key(), "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    json doc = as_json(r);
    ASSERT_EQ(doc["applications"].size(), 3u);
    for (const json& app : doc["applications"])
        EXPECT_EQ(app["status"], "Registered (Production)") << app;

    r = kel_lic_isolated({"verify", "--public-key", site.public_key(), "--json"});
    EXPECT_EQ(as_json(r)["valid"], 1) << r.err;
    r = kel_lic_isolated(
        {"verify", "--public-key", site.public_key(), "--node", "node1.test", "--node", "node2.test", "--json"});
    EXPECT_EQ(as_json(r)["valid"], 2) << r.err;

    // The service keeps the serials it signed: posting the same file gives
    // the serials the site now holds.
    const command_result posted = run_command({"curl", "-sS", "--data-binary", "@" + request, site.server.url()});
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    const std::map<int, int> serials = serials_in(read_file(reply));
    EXPECT_EQ(serials_in(posted.out), serials);
    const int node2_serial = serial_on(kel_lic_host_mgr(KELUString("node2.test"), 0), 1002);
    EXPECT_GT(node2_serial, 0);
    EXPECT_EQ(serials.at(1002), node2_serial);
    EXPECT_EQ(registrations_of(site.server, "node1.test"), 1);

    // Applied again, nothing changes.
    r = kel_lic_isolated({"offline", "apply", reply, "--public-key", site.public_key(), "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(as_json(r)["applications"].size(), 0u);
    EXPECT_EQ(serial_on(kel_lic_host_mgr(KELUString("node2.test"), 0), 1002), node2_serial);
}

// The reply with its first returned record changed by `alter`.
template <typename Alter>
std::string altered(const std::string& reply_body, Alter alter)
{
    lic_info_coll reply;
    EXPECT_TRUE(transport::decode_reply_body(reply_body, reply));
    alter(reply.find("Data")->get_array().get_coll(0));
    return transport::encode_reply_body(reply);
}

TEST(kel_lic_offline, a_reply_that_does_not_answer_the_pending_request_stores_nothing)
{
    offline_site site;
    kel_lic_host_mgr local;
    declare(local, 1001);
    const std::string request = (site.dir / "site.req").string();
    const std::string reply = (site.dir / "site.reply").string();
    ASSERT_EQ(kel_lic_isolated({"offline", "request", "--out", request}).exit_code, 0);
    ASSERT_EQ(site.answer(request, reply).exit_code, 0);
    const std::string good = read_file(reply);
    // The service answers no request file cut short, and writes no reply.
    const std::string cut = (site.dir / "cut.req").string();
    write_file(cut, read_file(request).substr(0, read_file(request).size() / 2));
    const command_result cut_answer = site.answer(cut, (site.dir / "cut.reply").string());
    EXPECT_EQ(cut_answer.exit_code, 1);
    EXPECT_NE(cut_answer.err.find("no readable request file"), std::string::npos) << cut_answer.err;
    EXPECT_FALSE(std::filesystem::exists(site.dir / "cut.reply"));

    // Another site: a request made for node1 from another machine's store.
    const std::string other_request = (site.dir / "other.req").string();
    const std::string other_reply = (site.dir / "other.reply").string();
    {
        declare(kel_lic_host_mgr(KELUString("node1.test"), 0), 1001);
        const scoped_env other_store("KEL_LIC_STORE", (site.dir / "other.db").string());
        ASSERT_EQ(kel_lic_isolated({"offline", "request", "--node", "node1.test", "--out", other_request}).exit_code,
                  0);
    }
    ASSERT_EQ(site.answer(other_request, other_reply).exit_code, 0);
    // Another key: a service with a key of its own answers the same file.
    const std::string other_key = (site.dir / "other-key.pem").string();
    ASSERT_EQ(run_command({KEL_LIC_SERVER_PATH, "--generate-key", other_key}).exit_code, 0);
    const std::string foreign_reply = (site.dir / "foreign.reply").string();
    ASSERT_EQ(site.answer(request, foreign_reply, other_key).exit_code, 0);

    struct refusal {
        const char* name;
        std::string reply_text;
        bool with_key;
        int exit_status;
        const char* message;
    };
    const std::vector<refusal> cases = {
        {"altered serial",
         altered(good,
                 [](lic_info_coll& r) {
                     int serial = 0;
                     lic_info_get_integer(r, "RegSerial", serial);
                     lic_info_put_integer(r, "RegSerial", serial + 1);
                 }),
         true, 8, "does not verify"},
        {"altered application name",
         altered(good, [](lic_info_coll& r) { lic_info_put_wstring(r, "AppName", u"Something else"); }), true, 1,
         "altered"},
        {"another key", read_file(foreign_reply), true, 8, "does not verify"},
        {"reply for another site", read_file(other_reply), true, 1, "another site"},
        {"truncated file", good.substr(0, good.size() / 2), true, 1, "no readable reply"},
        {"file of 17 MiB", good + std::string((std::size_t{17} << 20) - good.size(), '\n'), true, 1,
         "larger than 16 MiB"},
        {"apply without a key", good, false, 2, "public key"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (site.dir / "case.reply").string();
        write_file(path, c.reply_text);
        std::vector<std::string> args = {"offline", "apply", path};
        if (c.with_key)
            args.insert(args.end(), {"--public-key", site.public_key()});
        const scoped_env no_env_key("KEL_LIC_SERVER_KEY", std::nullopt);
        const command_result r = kel_lic_isolated(args);
        EXPECT_EQ(r.exit_code, c.exit_status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(serial_on(local, 1001), -1);
        EXPECT_EQ(serial_on(kel_lic_host_mgr(KELUString("node1.test"), 0), 1001), -1);
    }

    // The request file posted as it stands to the running service gives a
    // reply the site accepts; the key may come from KEL_LIC_SERVER_KEY.
    const command_result posted = run_command({"curl", "-sS", "--data-binary", "@" + request, site.server.url()});
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
    write_file(reply, posted.out);
    const scoped_env env_key("KEL_LIC_SERVER_KEY", site.public_key());
    const command_result r = kel_lic_isolated({"offline", "apply", reply});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Registered (Production)"), std::string::npos) << r.out;
    EXPECT_GT(serial_on(local, 1001), 0);
}

} // namespace
} // namespace kel::test
