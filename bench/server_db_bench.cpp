// kel-lic-server's databases under load: 32 clients with keep-alive
// connections post one-record batches of identities never sent before.
//
// Goals, as ratios of rates measured in this one run:
// - SQLite: registrations/s >= 3x the rate of one row per synced (FULL)
//   commit on the same disk, and >= 0.4x the server's own /healthz rate;
// - PostgreSQL: one instance >= 0.5x the same instance on SQLite; two
//   instances behind HAProxy not slower than one; at most one database round
//   trip per registration (from the servers' own count, printed at the end).
// CPU per registration of instance, balancer and database is printed for
// the estimate of what more machines would give.
#include "support/haproxy_process.h"
#include "support/postgres_cluster.h"
#include "support/server_process.h"
#include "support/server_records.h"
#include "transport/reply_marker.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kel::test;

constexpr int clients = 32;
constexpr int bodies_per_chunk = 512;

std::unique_ptr<server_process> sqlite_server;
std::unique_ptr<postgres_cluster> database;
std::unique_ptr<temp_dir> shared_files;
std::unique_ptr<server_process> pg_servers[2];
std::unique_ptr<haproxy_process> balancer;

std::atomic<long> next_host{0};

// Bodies for hosts never sent before, made outside the timing.
std::vector<std::string> fresh_bodies(int count)
{
    const long first = next_host.fetch_add(count);
    std::vector<std::string> bodies;
    for (long i = first; i < first + count; ++i) {
        const std::string host = "bench-" + std::to_string(i) + ".example.test";
        bodies.push_back(request_body({make_application({.hostname = std::u16string(host.begin(), host.end())})}));
    }
    return bodies;
}

std::unique_ptr<httplib::Client> connect(const std::string& origin)
{
    auto client = std::make_unique<httplib::Client>(origin);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_read_timeout(std::chrono::seconds(30));
    return client;
}

void register_load(benchmark::State& state, const std::string& origin)
{
    const auto client = connect(origin);
    std::vector<std::string> bodies = fresh_bodies(bodies_per_chunk);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == bodies.size()) {
            state.PauseTiming();
            bodies = fresh_bodies(bodies_per_chunk);
            next = 0;
            state.ResumeTiming();
        }
        const auto res = client->Post("/tools/ilk_http_server", bodies[next++], "application/x-www-form-urlencoded");
        // A serial is in the reply only when the record's RESULT is 0; the
        // whole reply is not decoded here, to leave the CPU to the servers.
        if (!res || res->status != 200 || res->body.rfind(kel::transport::reply_field_name, 0) != 0 ||
            res->body.size() < 200) {
            state.SkipWithError("registration failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline of the durability goal: one row per synced commit, in WAL
// mode, in the folder that holds the server's database.
void kel_db_sqlite_row_per_full_commit(benchmark::State& state)
{
    const std::string path = (sqlite_server->dir() / "baseline.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS r (serial INTEGER "
                 "PRIMARY KEY, alki INTEGER, kel_version TEXT, hostname TEXT, mac_address TEXT, purpose INTEGER, "
                 "reg_date TEXT, UNIQUE (alki, kel_version, hostname, mac_address))",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO r (alki, kel_version, hostname, mac_address, purpose, reg_date) VALUES (1001, "
                       "'R25', ?1, '00:11:22:33:44:55', 1, '2026/03/01')",
                       -1, &insert, nullptr);
    long n = next_host.fetch_add(1 << 24);
    for (auto _ : state) {
        const std::string host = "row-" + std::to_string(n++);
        sqlite3_bind_text(insert, 1, host.data(), static_cast<int>(host.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            state.SkipWithError("insert failed");
            break;
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void kel_db_sqlite_healthz(benchmark::State& state)
{
    const auto client = connect(sqlite_server->origin());
    for (auto _ : state) {
        const auto res = client->Get("/healthz");
        if (!res || res->status != 200) {
            state.SkipWithError("healthz failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void kel_db_sqlite_register(benchmark::State& state)
{
    register_load(state, sqlite_server->origin());
}

void kel_db_pg_one_instance_register(benchmark::State& state)
{
    register_load(state, pg_servers[0]->origin());
}

// CPU seconds a process used so far, its reaped children included.
double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < stat.size()) {
        const auto end = stat.find(' ', pos);
        fields.push_back(stat.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    // After "(comm)": state is field 3, so utime..cstime (14..17) sit at 11..14.
    if (fields.size() < 15)
        return 0;
    double ticks = 0;
    for (int i = 11; i <= 14; ++i)
        ticks += std::stod(fields[static_cast<std::size_t>(i)]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct cpu_split {
    double instances = 0;
    double balancer = 0;
    double database = 0;
};

cpu_split cpu_now()
{
    cpu_split c;
    for (const auto& s : pg_servers)
        c.instances += cpu_seconds(s->pid());
    c.balancer = cpu_seconds(balancer->pid());
    for (pid_t pid : database->pids())
        c.database += cpu_seconds(pid);
    return c;
}

void kel_db_pg_two_instances_balanced_register(benchmark::State& state)
{
    cpu_split before;
    if (state.thread_index() == 0)
        before = cpu_now();
    register_load(state, balancer->origin());
    if (state.thread_index() == 0) {
        const cpu_split after = cpu_now();
        // Per registration, from thread 0's share times the clients (all
        // threads run the same loop for the same time).
        const double registrations = static_cast<double>(state.iterations()) * clients;
        state.counters["inst_us"] = 1e6 * (after.instances - before.instances) / registrations;
        state.counters["lb_us"] = 1e6 * (after.balancer - before.balancer) / registrations;
        state.counters["db_us"] = 1e6 * (after.database - before.database) / registrations;
    }
}

BENCHMARK(kel_db_sqlite_row_per_full_commit)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_db_sqlite_healthz)->Threads(clients)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_db_sqlite_register)->Threads(clients)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_db_pg_one_instance_register)->Threads(clients)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_db_pg_two_instances_balanced_register)->Threads(clients)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Ratios of rates (items per second): medians with repetitions.
class rate_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((!median && !single) || run.error_occurred)
                continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates_[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [this](const char* label, const char* subject, const char* baseline) {
            const double s = rates_[subject];
            const double b = rates_[baseline];
            if (s > 0 && b > 0)
                std::printf("ratio %-58s %8.2fx\n", label, s / b);
        };
        ratio("SQLite registrations/s vs one row per FULL commit (goal >= 3)", "kel_db_sqlite_register",
              "kel_db_sqlite_row_per_full_commit");
        ratio("SQLite registrations/s vs healthz/s (goal >= 0.4)", "kel_db_sqlite_register", "kel_db_sqlite_healthz");
        ratio("PostgreSQL one instance vs SQLite (goal >= 0.5)", "kel_db_pg_one_instance_register",
              "kel_db_sqlite_register");
        ratio("PostgreSQL two instances + HAProxy vs one (goal >= 1)", "kel_db_pg_two_instances_balanced_register",
              "kel_db_pg_one_instance_register");
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> rates_;
};

// "N registrations in M ..." from a stopped server's last database line.
void print_database_line(const char* name, const server_process& server)
{
    const std::string log = server.log();
    const auto at = log.rfind("kel-lic-server: database: ");
    if (at != std::string::npos)
        std::printf("%s: %s", name, log.substr(at + 26, log.find('\n', at) - at - 25).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The servers' event loops: their default unless KEL_BENCH_SERVER_THREADS says.
    const char* threads_text = std::getenv("KEL_BENCH_SERVER_THREADS");
    const int threads = threads_text ? std::atoi(threads_text) : 8;
    server_setup sqlite_setup;
    sqlite_setup.threads = threads;
    sqlite_server = std::make_unique<server_process>(sqlite_setup);

    database = std::make_unique<postgres_cluster>();
    shared_files = std::make_unique<temp_dir>();
    const std::string key = (*shared_files / "signing-key.pem").string();
    if (run_command({KEL_LIC_SERVER_PATH, "--generate-key", key}).exit_code != 0)
        return 1;
    for (auto& s : pg_servers) {
        server_setup setup;
        setup.threads = threads;
        setup.db = database->uri();
        setup.key_file = key;
        s = std::make_unique<server_process>(setup);
    }
    balancer =
        std::make_unique<haproxy_process>(std::vector<std::string>{pg_servers[0]->origin(), pg_servers[1]->origin()});

    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    balancer.reset();
    sqlite_server->stop();
    print_database_line("SQLite server", *sqlite_server);
    for (int i = 0; i < 2; ++i) {
        pg_servers[i]->stop();
        print_database_line(i == 0 ? "PostgreSQL instance 1" : "PostgreSQL instance 2", *pg_servers[i]);
    }
    for (auto& s : pg_servers)
        s.reset();
    sqlite_server.reset();
    database.reset();
    return 0;
}
