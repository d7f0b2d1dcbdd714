// One record read from another machine's store against the same read from
// this machine's store: through the test remote shell (a local process per
// operation, the protocol's own cost), and through real sshd with a new SSH
// transport per operation or one shared transport (ControlMaster). Needs
// root: node names live in a private hosts file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/local_host_mgr.h"
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_remote_host_mgr.h"
#include "support/private_hosts.h"
#include "support/sshd_node.h"
#include "support/test_remote_shell.h"
#include "transport_ratio_report.h"

namespace {

// Reports fixed host names and no MAC addresses, so the local store managers do not depend on this
// machine's network adapters.
class no_network final : public kel::platform::netinfo {
public:
    kel::platform::host_names names() const override { return {"BENCH", "bench", "bench", ""}; }
    std::vector<kel_mac_address> primary_macs() const override { return {}; }
    std::vector<kel_mac_address> adapter_macs() const override { return {}; }
};

// Created in main before the benchmarks run and reset there in reverse order afterwards;
// remote_read_sshd reaches the sshd node through sshd.
std::unique_ptr<kel::test::test_remote_shell> shell;
std::unique_ptr<kel::test::sshd_node> sshd;
std::unique_ptr<kel::test::temp_dir> local_dir;

lic_info_coll app_record()
{
    lic_info_coll record;
    record.add_integer(kel_lic_field::alki, 42);
    record.add_string(kel_lic_field::application, "Bench App");
    record.add_string(kel_lic_field::kel_version, "R25");
    record.add_wstring(kel_lic_field::company, u"W\u00FCrfel AG");
    record.add_integer(kel_lic_field::purpose, 1);
    return record;
}

// Writes app_record under alki 42 into the given store through a local manager; any result other
// than 1 ends the process, since every read benchmark expects exactly that record.
void fill(const std::filesystem::path& store)
{
    kel::host::kel_lic_local_host_mgr host(std::make_shared<no_network>(), store.string());
    if (host.set_application_lic_info(42, app_record()) != 1) {
        std::fprintf(stderr, "cannot write %s\n", store.c_str());
        std::exit(1);
    }
}

// Shared timing loop: each iteration reads alki 42 into a fresh array and needs exactly one record
// back; otherwise the benchmark is marked as failed and its loop stops.
void read_loop(benchmark::State& state, kel_lic_abstract_host_mgr& host)
{
    for (auto _ : state) {
        lic_info_array records;
        if (host.get_application_lic_info(42, records) != 1 || records.get_count() != 1) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
}

void local_read(benchmark::State& state)
{
    kel::host::kel_lic_local_host_mgr host(std::make_shared<no_network>(), (*local_dir / "store.db").string());
    read_loop(state, host);
}

void remote_read_test_shell(benchmark::State& state)
{
    kel_lic_remote_host_mgr host(KELUString("node1"));
    read_loop(state, host);
}

void remote_read_sshd(benchmark::State& state, bool shared)
{
    // KEL_LIC_REMOTE_SHELL points at the sshd node's command only while the read loop runs; the
    // value found on entry is written back afterwards, for the benchmarks that follow.
    const std::string saved = std::getenv("KEL_LIC_REMOTE_SHELL");
    ::setenv("KEL_LIC_REMOTE_SHELL", sshd->shell_command(shared).c_str(), 1);
    kel_lic_remote_host_mgr host(KELUString("node2"));
    read_loop(state, host);
    ::setenv("KEL_LIC_REMOTE_SHELL", saved.c_str(), 1);
}

void remote_read_sshd_new_transport(benchmark::State& state)
{
    remote_read_sshd(state, false);
}
void remote_read_sshd_shared_transport(benchmark::State& state)
{
    remote_read_sshd(state, true);
}

// Real time, because remote reads spend their time in other processes, which this thread's CPU
// time would not show.
BENCHMARK(local_read)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(remote_read_test_shell)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(remote_read_sshd_new_transport)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(remote_read_sshd_shared_transport)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The host entries go in first, before anything resolves node1 or node2.
    kel::test::enter_private_hosts({{"127.0.0.2", "node1.test node1"}, {"127.0.0.3", "node2.test node2"}});
    local_dir = std::make_unique<kel::test::temp_dir>();
    fill(*local_dir / "store.db");
    shell = std::make_unique<kel::test::test_remote_shell>(KEL_LIC_TOOL);
    fill(shell->store_of("node1"));
    sshd = std::make_unique<kel::test::sshd_node>("127.0.0.3");
    fill(sshd->store());
    ::setenv("KEL_LIC_REMOTE_COMMAND", (std::string(KEL_LIC_TOOL) + " store serve").c_str(), 1);
    const int rc = kel::bench::run_with_ratios(
        argc, argv,
        {{"remote read via test shell / local read (x slower)", "local_read", "remote_read_test_shell"},
         {"sshd new transport / shared transport (x faster)", "remote_read_sshd_shared_transport",
          "remote_read_sshd_new_transport"}});
    // Teardown runs in reverse order of creation: sshd node, test shell, then the local folder.
    sshd.reset();
    shell.reset();
    local_dir.reset();
    return rc;
}
