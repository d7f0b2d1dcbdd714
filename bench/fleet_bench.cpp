// Registering network nodes, each keeping two applications, through the
// test remote shell with 50 ms added to every remote call (a distant node):
//   fleet_register/50   50 nodes
//   fleet_register/1    one node - the baseline. Goal: 50 nodes at most 3x.
// Only the run is timed; the stores are filled and listed before it. Needs
// root: node names live in a private hosts file.
#include "host/local_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"
#include "manager/manager_test_support.h"
#include "platform/netinfo.h"
#include "silenced_stdout.h"
#include "support/private_hosts.h"
#include "support/test_remote_shell.h"
#include "transport_ratio_report.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int max_nodes = 50;

std::unique_ptr<kel::test::test_remote_shell> shell;

std::string node_name(int n)
{
    return "node" + std::to_string(n + 1);
}

// Fixed names and empty MAC lists, so the host manager of each node store gets the same network
// details on any machine.
class no_network final : public kel::platform::netinfo {
public:
    kel::platform::host_names names() const override { return {"X", "x", "x", ""}; }
    std::vector<kel_mac_address> primary_macs() const override { return {}; }
    std::vector<kel_mac_address> adapter_macs() const override { return {}; }
};

// A fresh store on the node with two applications that need registering.
bool fill_node(int n)
{
    // Each node has its own store file under the shell, and the name passed in must be one of
    // those written to the hosts file in main.
    const std::filesystem::path store = shell->store_of(node_name(n));
    // Removing the file first makes each iteration start from an empty store, so both applications
    // need registering again; a file that is not there is no error.
    std::filesystem::remove(store);
    kel::host::kel_lic_local_host_mgr host(std::make_shared<no_network>(), store.string());
    // Two applications per node, which is why fleet_register expects 2 * count listed
    // applications.
    for (int alki : {1001, 1002}) {
        lic_info_coll app = kel::test::make_app(alki);
        // The hostname matches the "<node>.test" name that fleet_register puts in its host list
        // and that main maps in the hosts file.
        app.set_wstring(kel_lic_field::hostname, KELUString((node_name(n) + ".test").c_str()).wide());
        // The last group is the node index plus 10 as decimal text, so node index 0 gets ":10" and
        // index 49 gets ":59", distinct per node.
        app.add_string(kel_lic_field::mac_address, ("02:00:00:00:01:" + std::to_string(10 + n)).c_str());
        // Any result but 1 stops the fill, and the benchmark skips with an error.
        if (host.set_application_lic_info(alki, app) != 1)
            return false;
    }
    return true;
}

void fleet_register(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The host list does not change between iterations, so it is built once outside the timed
    // loop.
    lic_info_array nodes;
    for (int n = 0; n < count; ++n) {
        lic_info_coll node;
        node.add_string(kel_lic_field::hostname, (node_name(n) + ".test").c_str());
        nodes.add(node);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 0; n < count; ++n)
            if (!fill_node(n)) {
                state.SkipWithError("cannot fill a node");
                return;
            }
        // A new manager each iteration, so nothing listed or registered in one run carries into
        // the next.
        kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
        manager.set_hosts(nodes);
        // Listing must find every application: with 50 nodes that is 100.
        if (manager.fetch_hosts_apps() != 1 || manager.get_applications().get_count() != 2 * count) {
            state.SkipWithError("nodes not listed");
            return;
        }
        int result = 0;
        {
            // Timing resumes inside the silenced scope and pauses again before it ends, so only
            // register_applications is measured and not the output redirection.
            silenced_stdout quiet;
            state.ResumeTiming();
            result = manager.register_applications();
            state.PauseTiming();
        }
        if (result != 1) {
            state.SkipWithError("run failed");
            return;
        }
        // Google Benchmark needs the timer running when each iteration ends, so the pause before
        // the check is balanced here.
        state.ResumeTiming();
    }
}

// Fixed iteration counts keep the slow 50-node case short. Real time is used because the run
// mostly waits on the delayed remote calls, not on CPU.
BENCHMARK(fleet_register)->Arg(max_nodes)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fleet_register)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (int n = 0; n < max_nodes; ++n)
        entries.emplace_back("127.0.0." + std::to_string(n + 2), node_name(n) + ".test " + node_name(n));
    kel::test::enter_private_hosts(entries);
    kel::test::cleared_client_settings cleared;
    kel::test::server_setup setup;
    setup.catalogue_json = kel::test::five_product_catalogue;
    kel::test::server_process server(setup);
    // The server URL is exported for the whole of main, so every benchmark run talks to this
    // server.
    const kel::test::scoped_env url("ILK_HTTP_SERVER_URL", server.url());
    shell = std::make_unique<kel::test::test_remote_shell>(KEL_LIC_TOOL);
    // Every remote call waits 50 ms first, as across a WAN.
    const std::filesystem::path slow = shell->folder() / "slow-shell";
    {
        std::ofstream script(slow);
        // The wrapper sleeps 50 ms, then execs the real shell command with all its arguments, so
        // its exit status reaches the caller unchanged.
        script << "#!/bin/sh\nsleep 0.05\nexec " << shell->shell_command() << " \"$@\"\n";
    }
    // owner_all sets the permissions to rwx for the owner only, which makes the script executable.
    std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
    const kel::test::scoped_env slow_shell("KEL_LIC_REMOTE_SHELL", slow.string());
    // Benchmark names continue after the argument (iterations and real_time parts), hence the
    // slash after each argument in the names matched here.
    const int rc = kel::bench::run_with_ratios(
        argc, argv,
        {{"50 nodes / 1 node, 2 applications each (goal <= 3)", "fleet_register/1/", "fleet_register/50/"}});
    // The shell is released before the server stops and while the environment scopes above are
    // still alive.
    shell.reset();
    server.stop();
    return rc;
}
