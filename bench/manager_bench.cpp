// The registration manager's costs, each beside a baseline in this binary:
//   manager_register_100_apps_https  a synchronous run registering 100
//       applications over HTTPS: 50 batches, each stored in a real store file
//       (synchronous=FULL) and read back
//   bare_curl_50_posts_https         the 50 request bodies of such a run as
//       bare libcurl POSTs, one warm easy handle, a fresh connection each -
//       the baseline. Goal: the run at most 1.5x.
//   library_50_requests_https        the same 50 batches through
//       lic_http_client: the part of the run that is exchange
//   fetch_hosts_apps_20_slow_nodes   listing 20 network nodes that each take
//       50 ms to answer
//   fetch_hosts_apps_1_slow_node     the same for one node - the baseline;
//       read one after another, 20 nodes would cost 20x. Goal: at most 1.3x.
//   far_run_100_apps/<n>             a run of 100 applications on one host
//       with <n> batches in flight, the server behind a relay that holds
//       every chunk it passes back for 50 ms (a distant server)
//   far_one_exchange                 one batch through that relay - the
//       baseline. Goal: 4 in flight (the default) at most 1.2 x 13 = 15.6x.
//
// The server knows every identity before the first timed run (one untimed
// round of the batches), so no variant pays for first registrations. Beyond
// its exchanges the run pays for 100 durable store commits and read-backs and
// the manager's work per record on the calling thread. Up to 32 hosts are
// read at once (KEL_LIC_PARALLEL_NODES), so 20 nodes take one round.
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_http_client.h"
#include "manager/manager_test_support.h"
#include "silenced_stdout.h"
#include "support/server_records.h"
#include "transport/registration_body.h"
#include "transport_ratio_report.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int app_count = 100;
constexpr int first_alki = 1000;

std::unique_ptr<kel::test::server_process> server;
std::vector<std::string> bodies;
std::vector<lic_info_coll> requests; // the same batches, as the library sends them

std::string hundred_products()
{
    std::string json = R"({"products": [)";
    for (int i = 0; i < app_count; ++i)
        json += (i > 0 ? "," : "") + std::string(R"({"alki": )") + std::to_string(first_alki + i) +
                R"(, "name": "Modeller", "versions": ["R25"]})";
    return json + "]}";
}

void manager_register_100_apps_https(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Fresh stores: every application needs registering again.
            kel::test::temp_dir dir;
            kel::test::fixture_hosts hosts(dir.path());
            kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
            for (int i = 0; i < app_count; ++i) {
                lic_info_coll app = kel::test::make_app(first_alki + i);
                manager.add_application(app);
            }
            int result = 0;
            {
                silenced_stdout quiet;
                state.ResumeTiming();
                result = manager.register_applications();
                state.PauseTiming();
            }
            if (result != 1 || manager.get_key_requests().get_count() != app_count) {
                state.SkipWithError("run failed");
                break;
            }
        }
        state.ResumeTiming();
    }
}

size_t keep_body(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct easy_deleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct slist_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void bare_curl_50_posts_https(benchmark::State& state)
{
    std::unique_ptr<curl_slist, slist_deleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
    std::string reply;
    CURL* e = easy.get();
    if (!e || curl_easy_setopt(e, CURLOPT_URL, server->url().c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keep_body) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_CAINFO, server->ca_cert().c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs") != CURLE_OK) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        for (const std::string& body : bodies) {
            reply.clear();
            long status = 0;
            if (curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK ||
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) != CURLE_OK ||
                curl_easy_perform(e) != CURLE_OK || curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200 || reply.find(std::string(kel::transport::reply_field_name) + "=") == std::string::npos) {
                state.SkipWithError("POST failed");
                return;
            }
        }
    }
}

void library_50_requests_https(benchmark::State& state)
{
    for (auto _ : state) {
        for (const lic_info_coll& request : requests) {
            lic_info_coll reply;
            if (lic_http_client().request(request, reply) != 1) {
                state.SkipWithError("request failed");
                return;
            }
        }
    }
}

// Nodes node0..node<count-1>, each keeping one application, each answering
// after 50 ms.
void fetch_slow_nodes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    kel::test::temp_dir dir;
    kel::test::fixture_hosts hosts(dir.path(), std::chrono::milliseconds(50));
    lic_info_array nodes;
    for (int n = 0; n < count; ++n) {
        const std::string name = "node" + std::to_string(n);
        lic_info_coll node;
        node.add_string(kel_lic_field::hostname, name.c_str());
        nodes.add(node);
        lic_info_coll record = kel::test::make_app(first_alki + n);
        record.set_wstring(kel_lic_field::hostname, KELUString(name.c_str()).wide());
        hosts.host(name, false).add_application_lic_info(first_alki + n, record);
    }
    kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_USER, KEL_LIC_REG_METHOD_NETWORK);
    manager.set_hosts(nodes);
    for (auto _ : state) {
        manager.fetch_hosts_apps();
        if (manager.get_applications().get_count() != count) {
            state.SkipWithError("nodes not listed");
            break;
        }
    }
}

// A TCP relay on 127.0.0.1 to `port`: what the server sends back is held
// for `delay` before it is passed on, so each round trip costs the delay, as
// with a distant server. A thread per connection.
class delaying_relay {
public:
    delaying_relay(int port, std::chrono::milliseconds delay) : target_(port), delay_(delay)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 64) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("relay: cannot listen");
        port_ = ntohs(address.sin_port);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~delaying_relay()
    {
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        accepter_.join();
        ::close(listen_);
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread& t : pipes_)
            t.join();
    }
    delaying_relay(const delaying_relay&) = delete;
    delaying_relay& operator=(const delaying_relay&) = delete;
    int port() const { return port_; }

private:
    void accept_loop()
    {
        for (;;) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_)
                    return;
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            pipes_.emplace_back([this, client] { pipe(client); });
        }
    }
    void pipe(int client)
    {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(target_));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            char buffer[65536];
            for (bool open = true; open && !stopping_;) {
                if (::poll(fds, 2, 200) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                        continue;
                    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (got <= 0) {
                        open = false;
                        break;
                    }
                    if (i == 1)
                        std::this_thread::sleep_for(delay_);
                    const int to = i == 0 ? upstream : client;
                    for (ssize_t sent = 0; sent < got;) {
                        const ssize_t n = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
                        if (n <= 0) {
                            open = false;
                            break;
                        }
                        sent += n;
                    }
                }
            }
        }
        ::close(upstream);
        ::close(client);
    }

    int target_;
    std::chrono::milliseconds delay_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    std::mutex lock_;
    std::vector<std::thread> pipes_;
};

std::unique_ptr<delaying_relay> relay;
std::string relay_url;

void far_run_100_apps(benchmark::State& state)
{
    const kel::test::scoped_env url("ILK_HTTP_SERVER_URL", relay_url);
    const kel::test::scoped_env in_flight("KEL_LIC_PARALLEL_BATCHES", std::to_string(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        {
            kel::test::temp_dir dir;
            kel::test::fixture_hosts hosts(dir.path());
            kel_lic_reg_mgr manager(KEL_LIC_REG_INTERFACE_FUNCTION, KEL_LIC_REG_METHOD_LOCAL);
            for (int i = 0; i < app_count; ++i) {
                lic_info_coll app = kel::test::make_app(first_alki + i);
                manager.add_application(app);
            }
            int result = 0;
            {
                silenced_stdout quiet;
                state.ResumeTiming();
                result = manager.register_applications();
                state.PauseTiming();
            }
            if (result != 1 || manager.get_key_requests().get_count() != app_count) {
                state.SkipWithError("run failed");
                break;
            }
        }
        state.ResumeTiming();
    }
}

void far_one_exchange(benchmark::State& state)
{
    const kel::test::scoped_env url("ILK_HTTP_SERVER_URL", relay_url);
    for (auto _ : state) {
        lic_info_coll reply;
        if (lic_http_client().request(requests.front(), reply) != 1) {
            state.SkipWithError("request failed");
            return;
        }
    }
}

BENCHMARK(manager_register_100_apps_https)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_curl_50_posts_https)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(library_50_requests_https)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_slow_nodes)
    ->Name("fetch_hosts_apps_20_slow_nodes")
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(far_run_100_apps)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(far_one_exchange)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fetch_slow_nodes)->Name("fetch_hosts_apps_1_slow_node")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    kel::test::server_setup setup;
    setup.tls = true;
    setup.catalogue_json = hundred_products();
    server = std::make_unique<kel::test::server_process>(setup);
    ::setenv("ILK_HTTP_SERVER_URL", server->url().c_str(), 1);
    ::setenv("KEL_LIC_CA_FILE", server->ca_cert().c_str(), 1);
    // The bodies of the run: batches of two records as the manager sends them.
    for (int b = 0; b < app_count / 2; ++b) {
        lic_info_array data;
        for (int i = 2 * b; i < 2 * b + 2; ++i) {
            kel::test::app_fields fields;
            fields.alki = first_alki + i;
            fields.hostname = u"pc1.corp.example";
            fields.mac = kel::test::fixture_mac;
            fields.gui_index = i;
            fields.reg_index = i;
            data.add(kel::test::make_application(fields));
        }
        lic_info_coll request;
        request.add_array(kel_lic_field::data, data);
        bodies.push_back(kel::transport::encode_request_body(request));
        requests.push_back(request);
    }
    for (const lic_info_coll& request : requests) {
        lic_info_coll reply;
        lic_http_client().request(request, reply);
    }
    relay = std::make_unique<delaying_relay>(server->port(), std::chrono::milliseconds(50));
    relay_url = server->url();
    relay_url.replace(relay_url.find(":" + std::to_string(server->port())), std::to_string(server->port()).size() + 1,
                      ":" + std::to_string(relay->port()));
    const int rc = kel::bench::run_with_ratios(
        argc, argv,
        {{"100-app run / 50 bare POSTs (goal <= 1.5)", "bare_curl_50_posts_https", "manager_register_100_apps_https"},
         {"50 library requests / 50 bare POSTs", "bare_curl_50_posts_https", "library_50_requests_https"},
         {"20 slow nodes / 1 slow node (goal <= 1.3)", "fetch_hosts_apps_1_slow_node",
          "fetch_hosts_apps_20_slow_nodes"},
         {"far run, 1 in flight / one far exchange", "far_one_exchange", "far_run_100_apps/1/"},
         {"far run, 4 in flight / one far exchange (goal <= 15.6)", "far_one_exchange", "far_run_100_apps/4/"},
         {"far run, 8 in flight / one far exchange", "far_one_exchange", "far_run_100_apps/8/"}});
    relay.reset();
    server->stop();
    server.reset();
    return rc;
}
