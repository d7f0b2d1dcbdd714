// kel-lic-server under load: two client threads with keep-alive connections
// post one-record batches; the same load on /healthz is the baseline.
// Goal: registrations per second at least 0.5x the /healthz rate.
#include "support/server_process.h"
#include "transport/symbol_codec.h"
#include "transport_ratio_report.h"

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int load_threads = 2;
constexpr int bodies_per_thread = 4096;

std::unique_ptr<kel::test::server_process> server;
std::vector<std::vector<std::string>> bodies; // per thread: distinct hosts, so most requests insert

std::string one_record_body(int thread, int index)
{
    const std::string host = "load-" + std::to_string(thread) + "-" + std::to_string(index) + ".example.test";
    lic_info_coll r;
    r.add_wstring("CustName", u"Demo Publisher");
    r.add_wstring("AppName", u"Demo Modeller");
    r.add_string("KelVersion", "R25");
    r.add_wstring("EndUserCompany", u"Example Ltd");
    r.add_integer("ILKPurpose", 1);
    r.add_integer("ALKI", 1001);
    r.add_integer("MACType", 1);
    r.add_string("MACAddress", "00:11:22:33:44:55");
    r.add_string("IPAddress", "192.0.2.10");
    r.add_string("HOSTNAME", host.c_str());
    r.add_integer("GUIINDEX", 0);
    r.add_integer("RESULT", 1);
    r.add_integer("REGINDEX", 0);
    lic_info_array data;
    data.add(r);
    lic_info_coll request;
    request.add_array("Data", data);
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    request.serialize(stream);
    return kel::transport::lic_symbol_codec(1, 3).encode(stream.get_text());
}

std::unique_ptr<httplib::Client> connect()
{
    auto client = std::make_unique<httplib::Client>(server->origin());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return client;
}

void kel_server_healthz(benchmark::State& state)
{
    const auto client = connect();
    for (auto _ : state) {
        const auto res = client->Get("/healthz");
        if (!res || res->status != 200) {
            state.SkipWithError("healthz failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void kel_server_register(benchmark::State& state)
{
    const auto client = connect();
    const auto& mine = bodies[static_cast<std::size_t>(state.thread_index())];
    std::size_t next = 0;
    for (auto _ : state) {
        const auto res = client->Post("/tools/ilk_http_server", mine[next], "application/x-www-form-urlencoded");
        if (!res || res->status != 200 || res->body.rfind("KelLicInfoData=", 0) != 0) {
            state.SkipWithError("registration failed");
            break;
        }
        next = (next + 1) % mine.size();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(kel_server_healthz)->Threads(load_threads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_server_register)->Threads(load_threads)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    kel::test::server_setup setup;
    setup.threads = 4;
    server = std::make_unique<kel::test::server_process>(setup);
    bodies.resize(load_threads);
    for (int t = 0; t < load_threads; ++t)
        for (int i = 0; i < bodies_per_thread; ++i)
            bodies[static_cast<std::size_t>(t)].push_back(one_record_body(t, i));
    // Goal: registrations per second >= 0.5x the /healthz rate under the same load.
    const int rc = kel::bench::run_with_ratios(
        argc, argv,
        {{"registrations/s vs healthz/s (goal >= 0.5)", "kel_server_register", "kel_server_healthz"}});
    server->stop();
    server.reset();
    return rc;
}
