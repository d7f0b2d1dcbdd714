// kel-lic ui in a real browser: the page is driven by Playwright in the
// system's headless Chromium (ui_browser.mjs, one scenario per test),
// against kel-lic-server and network nodes behind the test remote shell.
#include "support/declared_record.h"
#include "support/private_hosts.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/server_process.h"
#include "support/test_remote_shell.h"

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/lic_info_coll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kel::test {
namespace {

class private_nodes : public ::testing::Environment {
public:
    void SetUp() override
    {
        enter_private_hosts(
            {{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}, {"127.0.0.4", "node3.test node3"}});
    }
};
[[maybe_unused]] auto* const nodes_environment = ::testing::AddGlobalTestEnvironment(new private_nodes);

server_setup three_products()
{
    server_setup setup;
    setup.catalogue_json = R"({"products": [{"alki": 1001, "name": "Modeller", "versions": ["R25"]},)"
                           R"({"alki": 1002, "name": "Viewer", "versions": ["R25"]},)"
                           R"({"alki": 1003, "name": "Solver", "versions": ["R25"]}]})";
    return setup;
}

void declare_on(const char* node, int alki, const char16_t* name)
{
    ASSERT_EQ(kel_lic_host_mgr(KELUString(node), 0).set_application_lic_info(alki, declared_record(alki, name)), 1);
}

// Three nodes with one stored application each, a server that knows them,
// and kel-lic ui serving the nodes.
class ui_world {
public:
    /// Without `nodes`, kel-lic ui serves this machine (its store is empty).
    explicit ui_world(bool nodes = true)
    {
        std::vector<std::string> args = {KEL_LIC_TOOL, "ui"};
        if (nodes) {
            declare_on("node1.test", 1001, u"Modeller");
            declare_on("node2.test", 1002, u"Viewer");
            declare_on("node3.test", 1003, u"Solver");
            args.insert(args.end(), {"--node", "node1.test", "--node", "node2.test", "--node", "node3.test"});
        }
        pipe_fds out = make_pipe();
        ui_ = spawn_process(args, -1, out.write.get(), log_.get());
        out.write.reset();
        url_ = read_url(out.read.get());
        output_ = std::move(out.read);
    }
    // kel-lic ui must end cleanly on Ctrl-C, whatever the scenario did.
    ~ui_world()
    {
        if (ui_ > 0) {
            EXPECT_EQ(stop(), 0) << log();
        }
    }
    ui_world(const ui_world&) = delete;
    ui_world& operator=(const ui_world&) = delete;

    /// Runs one scenario of ui_browser.mjs; its output goes to the test log.
    void run_scenario(const std::string& scenario)
    {
        ASSERT_FALSE(url_.empty()) << "kel-lic ui printed no address";
        const command_result r =
            run_command({KEL_NODE, KEL_UI_SCRIPT, scenario, url_, KEL_UI_SCREENSHOTS}, {}, std::chrono::seconds(150));
        std::printf("%s", r.out.c_str());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err << "kel-lic ui said:\n" << log();
    }
    /// Stops kel-lic ui as Ctrl-C would; its exit status.
    int stop()
    {
        const int status = terminate_and_wait(ui_, std::chrono::seconds(10), 2);
        ui_ = -1;
        return status;
    }

    test_remote_shell shell{KEL_LIC_TOOL};

private:
    std::string log() const { return read_file(dir_ / "ui.log"); }

    static std::string read_url(int fd)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto at = text.find("open "); at != std::string::npos) {
                if (const auto end = text.find('\n', at); end != std::string::npos)
                    return text.substr(at + 5, end - at - 5);
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return {};
    }

    scoped_env connect_{"KEL_LIC_REMOTE_CONNECT_TIMEOUT_MS", "3000"};
    scoped_env overall_{"KEL_LIC_REMOTE_TIMEOUT_MS", "20000"};
    cleared_client_settings cleared_;
    server_process server_{three_products()};
    scoped_env server_url_{"ILK_HTTP_SERVER_URL", server_.url()};
    temp_dir dir_;
    scoped_env local_store_{"KEL_LIC_STORE", (dir_ / "local.db").string()};
    unique_fd log_{::open((dir_ / "ui.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    pid_t ui_ = -1;
    unique_fd output_;
    std::string url_;
};

TEST(kel_lic_ui, registers_the_applications_of_three_nodes_and_checks_the_connection)
{
    ui_world world;
    world.run_scenario("register");
}

TEST(kel_lic_ui, registers_with_the_keyboard_alone)
{
    ui_world world;
    world.run_scenario("keyboard");
}

TEST(kel_lic_ui, an_unknown_alki_shows_its_text_and_the_error_report_downloads)
{
    ui_world world;
    world.run_scenario("unknown-alki");
}

TEST(kel_lic_ui, consent_no_denies_network_access)
{
    ui_world world;
    world.run_scenario("consent-no");
}

TEST(kel_lic_ui, a_stop_leaves_the_later_batches_unsent)
{
    // One batch at a time, so that the stalled first one holds the rest back.
    const scoped_env one_in_flight("KEL_LIC_PARALLEL_BATCHES", "1");
    ui_world world;
    // The first batch stalls on node1 (the remote shell is given the name
    // the manager settled on), long enough to stop before the second.
    world.shell.set_behaviour("node1", node_behaviour::hang);
    world.run_scenario("stop");
}

TEST(kel_lic_ui, declares_and_registers_an_application_of_this_machine)
{
    ui_world world(false);
    world.run_scenario("local");
}

TEST(kel_lic_ui, refuses_requests_without_the_token_from_other_origins_and_for_other_hosts)
{
    ui_world world;
    world.run_scenario("security");
}

} // namespace
} // namespace kel::test
