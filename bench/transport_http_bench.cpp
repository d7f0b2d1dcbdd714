// One registration exchange over HTTPS to kel-lic-server (a new connection
// each time, system trust store plus the test CA):
//   lic_http_client_request  the library's request of a two-record batch
//   bare_curl_warm_handle    a bare libcurl POST of the same body, one warm
//                            easy handle, a fresh connection each time
//                            (TLS session resumed) - the baseline
//   bare_curl_warm_handle_new_thread
//                            the same on a new thread per POST - what a
//                            thread per exchange would cost, for comparison
//   naive_curl_new_handle    a new easy handle per POST, parsing the CA
//                            bundle every time - for comparison
// Goal: the library's request at most 1.3x the bare warm POST.
#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "support/server_process.h"
#include "support/server_records.h"
#include "transport/registration_body.h"
#include "transport_ratio_report.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

std::unique_ptr<kel::test::server_process> server;
std::string combined_bundle; // system bundle plus the test CA, for the naive client
lic_info_coll batch;
std::string body;

size_t keep_body(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct easy_deleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using easy_ptr = std::unique_ptr<CURL, easy_deleter>;

struct slist_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The same request as the library's: HTTP/1.0 form POST, a fresh
// connection closed after use, peer and host checked.
bool configure(CURL* easy, curl_slist* headers, std::string* reply)
{
    return curl_easy_setopt(easy, CURLOPT_URL, server->url().c_str()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply) == CURLE_OK;
}

bool posted(CURL* easy, std::string& reply)
{
    reply.clear();
    long status = 0;
    return curl_easy_perform(easy) == CURLE_OK &&
           curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           reply.find(std::string(kel::transport::reply_field_name) + "=") != std::string::npos;
}

std::unique_ptr<curl_slist, slist_deleter> form_headers()
{
    return std::unique_ptr<curl_slist, slist_deleter>(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
}

void lic_http_client_request(benchmark::State& state)
{
    for (auto _ : state) {
        lic_info_coll out;
        lic_http_client client;
        if (client.request(batch, out) != 1) {
            state.SkipWithError("request failed");
            break;
        }
    }
}

// One easy handle for all POSTs, trusting the test CA beside the system
// store as the library does; null when it cannot be set up.
easy_ptr warm_handle(curl_slist* headers, std::string* reply)
{
    easy_ptr easy(curl_easy_init());
    if (!easy || !configure(easy.get(), headers, reply) ||
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, server->ca_cert().c_str()) != CURLE_OK ||
        curl_easy_setopt(easy.get(), CURLOPT_CAPATH, "/etc/ssl/certs") != CURLE_OK)
        return nullptr;
    return easy;
}

void bare_curl_warm_handle(benchmark::State& state)
{
    const auto headers = form_headers();
    std::string reply;
    const easy_ptr easy = warm_handle(headers.get(), &reply);
    if (!easy) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        if (!posted(easy.get(), reply)) {
            state.SkipWithError("POST failed");
            break;
        }
    }
}

// The bare POST run on a new thread per exchange: what starting a thread
// per exchange alone costs.
void bare_curl_warm_handle_new_thread(benchmark::State& state)
{
    const auto headers = form_headers();
    std::string reply;
    const easy_ptr easy = warm_handle(headers.get(), &reply);
    if (!easy) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        bool ok = false;
        std::thread([&] { ok = posted(easy.get(), reply); }).join();
        if (!ok) {
            state.SkipWithError("POST failed");
            break;
        }
    }
}

void naive_curl_new_handle(benchmark::State& state)
{
    const auto headers = form_headers();
    std::string reply;
    for (auto _ : state) {
        const easy_ptr easy(curl_easy_init());
        if (!configure(easy.get(), headers.get(), &reply) ||
            curl_easy_setopt(easy.get(), CURLOPT_CAINFO, combined_bundle.c_str()) != CURLE_OK ||
            !posted(easy.get(), reply)) {
            state.SkipWithError("POST failed");
            break;
        }
    }
}

BENCHMARK(lic_http_client_request)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_curl_warm_handle)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_curl_warm_handle_new_thread)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(naive_curl_new_handle)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    kel::test::server_setup setup;
    setup.tls = true;
    server = std::make_unique<kel::test::server_process>(setup);
    combined_bundle = (server->dir() / "system-and-test-ca.pem").string();
    kel::test::write_file(combined_bundle, kel::test::read_file("/etc/ssl/certs/ca-certificates.crt") +
                                               kel::test::read_file(server->ca_cert()));
    ::setenv("ILK_HTTP_SERVER_URL", server->url().c_str(), 1);
    ::setenv("KEL_LIC_CA_FILE", server->ca_cert().c_str(), 1);
    kel::test::app_fields second;
    second.version = "R24";
    second.gui_index = 1;
    second.reg_index = 1;
    lic_info_array data;
    data.add(kel::test::make_application({}));
    data.add(kel::test::make_application(second));
    batch.add_array(kel_lic_field::data, data);
    body = kel::transport::encode_request_body(batch);
    std::printf("libcurl %s\n", curl_version_info(CURLVERSION_NOW)->version);
    const int rc = kel::bench::run_with_ratios(
        argc, argv,
        {{"request / bare warm POST (goal <= 1.3)", "bare_curl_warm_handle", "lic_http_client_request"},
         {"naive new-handle POST / bare warm POST", "bare_curl_warm_handle", "naive_curl_new_handle"}});
    server->stop();
    server.reset();
    return rc;
}
