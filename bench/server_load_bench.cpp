// kel-lic-server under light load: two client threads with keep-alive
// connections post one-record batches; the same load on /healthz is the
// baseline. Each reply waits for its row to be synced to disk, so with two
// clients the rate follows the disk's sync time rather than the CPU; the
// throughput goals under many clients are in server_db_bench.cpp.
#include "support/server_process.h"
#include "support/server_records.h"
#include "transport/reply_marker.h"
#include "transport_ratio_report.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int load_threads = 2;
constexpr std::size_t bodies_per_refill = 8192;

std::unique_ptr<kel::test::server_process> server;

// Per thread: request bodies with hosts never sent before, so every request
// inserts; the cursor survives repetitions, and the pool grows (outside the
// timing) instead of wrapping around to hosts the server already knows.
struct body_pool {
    std::vector<std::string> bodies;
    std::size_t next = 0;
};
std::vector<body_pool> pools;

std::string one_record_body(int thread, int index)
{
    kel::test::app_fields fields;
    const std::string host = "load-" + std::to_string(thread) + "-" + std::to_string(index) + ".example.test";
    fields.hostname = std::u16string(host.begin(), host.end());
    return kel::test::request_body({kel::test::make_application(fields)});
}

void refill(body_pool& pool, int thread)
{
    const std::size_t first = pool.bodies.size();
    for (std::size_t i = 0; i < bodies_per_refill; ++i)
        pool.bodies.push_back(one_record_body(thread, static_cast<int>(first + i)));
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
    const int thread = state.thread_index();
    body_pool& mine = pools[static_cast<std::size_t>(thread)];
    for (auto _ : state) {
        if (mine.next == mine.bodies.size()) {
            state.PauseTiming();
            refill(mine, thread);
            state.ResumeTiming();
        }
        const auto res =
            client->Post("/tools/ilk_http_server", mine.bodies[mine.next++], "application/x-www-form-urlencoded");
        if (!res || res->status != 200 || res->body.rfind(kel::transport::reply_field_name, 0) != 0) {
            state.SkipWithError("registration failed");
            break;
        }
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
    pools.resize(load_threads);
    for (int t = 0; t < load_threads; ++t)
        refill(pools[static_cast<std::size_t>(t)], t);
    const int rc = kel::bench::run_with_ratios(
        argc, argv, {{"registrations/s vs healthz/s, two clients", "kel_server_register", "kel_server_healthz"}});
    server->stop();
    server.reset();
    return rc;
}
