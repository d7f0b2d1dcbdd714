// kel-lic-server: answers registration requests, signs each registration with
// the server's Ed25519 key and keeps the serials in SQLite or PostgreSQL.
#include "core/catalogue.h"
#include "core/file_access.h"
#include "core/group_commit.h"
#include "core/pg_store.h"
#include "core/registration_store.h"
#include "core/request_handler.h"
#include "core/signing_key.h"
#include "http_service.h"
#include "public_url.h"
#include "server_options.h"

#include "transport/request_file.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <stop_token>
#include <thread>

namespace {

using namespace kel::server;

// Signals are taken by a waiter thread with sigtimedwait, so that stopping the
// server never runs inside a signal handler.
void block_stop_signals(sigset_t& set)
{
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<serial_store> open_store(const std::string& db)
{
    if (is_postgresql_uri(db))
        return std::make_unique<pg_store>(db);
    return std::make_unique<registration_store>(db);
}

// Answers a request file with the same handler as the HTTP path, so that the
// reply file is the body posting the file would get back.
int answer_file(const server_options& options)
{
    const file_contents request = read_regular_file(options.answer_in, "request file");
    if (request.text.size() > kel::transport::offline_file_limit) {
        std::fprintf(stderr, "kel-lic-server: %s is larger than %zu MiB: not a request file\n",
                     options.answer_in.c_str(), kel::transport::offline_file_limit >> 20);
        return 1;
    }
    // Answering offline may be the first use of the database, as serving is.
    if (!is_postgresql_uri(options.db_path))
        make_private_folder_for(options.db_path);
    const catalogue products = catalogue::load(options.catalogue_path);
    const signing_key key = signing_key::load(options.key_path);
    const std::unique_ptr<serial_store> store = open_store(options.db_path);
    const request_handler handler(products, *store, key, {}, static_cast<std::size_t>(options.max_records));
    const handler_result result = handler.handle(request.text);
    if (result.too_many_records) {
        std::fprintf(stderr, "kel-lic-server: %s holds more than %d records (--max-records): nothing answered\n",
                     options.answer_in.c_str(), options.max_records);
        return 1;
    }
    if (result.batch_result != 0) {
        std::fprintf(stderr, "kel-lic-server: %s is no readable request file (RESULT %d): nothing answered\n",
                     options.answer_in.c_str(), result.batch_result);
        return 1;
    }
    std::ofstream out(options.answer_out, std::ios::binary | std::ios::trunc);
    out << result.body;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kel-lic-server: cannot write %s\n", options.answer_out.c_str());
        return 1;
    }
    std::printf("%s: %zu record(s) answered, %s\n", options.answer_out.c_str(), result.results.size(),
                log_summary(result).c_str());
    return 0;
}

int serve(const server_options& options)
{
    sigset_t stop_signals;
    block_stop_signals(stop_signals);

    if (!is_postgresql_uri(options.db_path))
        make_private_folder_for(options.db_path);
    const catalogue products = catalogue::load(options.catalogue_path);
    const signing_key key = signing_key::load(options.key_path);
    const std::unique_ptr<serial_store> store = open_store(options.db_path);
    const request_handler handler(products, *store, key, {}, static_cast<std::size_t>(options.max_records));
    // One writer commits the registrations of all connections together: one
    // sync to disk (and with PostgreSQL one round trip) serves a group.
    group_commit writer(*store);

    http_service service({options.host, options.port, options.tls_cert, options.tls_key, options.threads,
                          options.max_connections, options.max_client_connections,
                          std::chrono::seconds(options.header_timeout)},
                         handler, &writer);
    service.bind();
    const std::string url =
        options.public_url.empty() ? public_url_for(service.url(), options.host) : options.public_url;
    if (url.empty()) {
        std::fprintf(stderr,
                     "kel-lic-server: listening on every address, and this machine has no name clients could use; "
                     "name the URL they use with --public-url\n");
        return 2;
    }
    if (options.public_url.empty() && is_wildcard_address(options.host))
        std::fprintf(stderr,
                     "kel-lic-server: listening on every address; clients use %s (--public-url names another)\n",
                     url.c_str());
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);

    // A signal may come before run() has started serving, when stop() would
    // do nothing: the request is kept until the service runs and can take it.
    // The jthread is stopped and joined on every way out, a throwing run() too.
    std::jthread waiter([&service, &stop_signals](std::stop_token finished) {
        const timespec tick{0, 200 * 1000 * 1000};
        bool stop_requested = false;
        while (!finished.stop_requested()) {
            if (!stop_requested) {
                const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
                if (signal == SIGINT || signal == SIGTERM) {
                    std::fprintf(stderr, "kel-lic-server: stopping on signal %d\n", signal);
                    stop_requested = true;
                }
            } else if (service.running()) {
                service.stop();
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    const bool served = service.run();
    waiter.request_stop();
    waiter.join();
    std::fprintf(stderr, "kel-lic-server: database: %s\n", store->statistics().c_str());
    return served ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    server_options options;
    if (const int code = parse_options(argc, argv, options); code >= 0)
        return code;
    try {
        if (!options.generate_key_path.empty()) {
            make_private_folder_for(options.generate_key_path);
            const signing_key key = signing_key::generate(options.generate_key_path);
            std::fputs(key.public_key_pem().c_str(), stdout);
            return 0;
        }
        if (options.print_public_key) {
            std::fputs(signing_key::load(options.key_path).public_key_pem().c_str(), stdout);
            return 0;
        }
        if (options.answer)
            return answer_file(options);
        return serve(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kel-lic-server: %s\n", e.what());
        return 1;
    }
}
