/*
 * Turns the command line into a server_options and an exit decision. parse_options declares every
 * option on a CLI11 app and parses. It then applies the checks CLI11 cannot express, in an order
 * that lets the one-shot modes leave early: a key to generate needs nothing else, printing the
 * public key needs only --key, and the answer subcommand needs no listening address. split_listen
 * fills host and port from --listen. A return of -1 means the server should start; 0 or 2 is the
 * exit status.
 */
#include "server_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>

namespace kel::server {

namespace {

// "HOST:PORT", "[v6]:PORT"; port 0 asks the system for a free port.
bool split_listen(const std::string& text, std::string& host, int& port)
{
    // The last colon splits, so an unbracketed IPv6 host keeps its own colons: "::1:8080" gives
    // host "::1" and port 8080. An empty host or an empty port is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    host = text.substr(0, colon);
    // Brackets are stripped only when both are present and enclose something: "[::1]:443" gives
    // host "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    // from_chars must consume every remaining character and the value must lie in 0..65535, so
    // "80x" and "-1" fail and "0" passes.
    const auto [end, ec] = std::from_chars(first, last, port);
    return ec == std::errc() && end == last && port >= 0 && port <= 65535;
}

} // namespace

bool is_wildcard_address(const std::string& host)
{
    // "*" also counts as a wildcard, beside the two any-addresses.
    return host == "0.0.0.0" || host == "::" || host == "*";
}

int parse_options(int argc, char** argv, server_options& options)
{
    CLI::App app{"kel-lic-server: the reference registration service"};
    app.set_version_flag("--version", std::string("kel-lic-server ") + KEL_LIC_VERSION);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("kel-lic-server: ") + e.what() + "\nRun 'kel-lic-server --help' for usage.\n";
    });
    app.add_option("--listen", options.listen, "HOST:PORT to listen on (port 0 picks a free port)")
        ->capture_default_str();
    app.add_option("--public-url", options.public_url,
                   "the URL clients use (ILK_HTTP_SERVER_URL), printed at start; needed with a wildcard --listen "
                   "address when this machine's name is not what clients reach");
    app.add_option("--catalogue", options.catalogue_path, "product catalogue (JSON)");
    app.add_option("--db", options.db_path,
                   "registrations database: an SQLite file, created when missing, or a PostgreSQL URI "
                   "(postgresql://...) shared by several instances");
    app.add_option("--key", options.key_path, "Ed25519 signing key (PEM)");
    app.add_option("--generate-key", options.generate_key_path,
                   "write a new signing key to this new file (mode 0600), print its public key and exit");
    app.add_flag("--public-key", options.print_public_key, "print the public key of --key and exit");
    auto* cert = app.add_option("--tls-cert", options.tls_cert, "serve HTTPS with this certificate chain (PEM)");
    auto* key = app.add_option("--tls-key", options.tls_key, "private key of --tls-cert (PEM)");
    // Each option needs the other, so --tls-cert and --tls-key are given together or not at all.
    cert->needs(key);
    key->needs(cert);
    app.add_option("--threads", options.threads, "worker threads")->check(CLI::Range(1, 1024))->capture_default_str();
    app.add_option("--max-connections", options.max_connections, "open connections in all")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--max-client-connections", options.max_client_connections,
                   "open connections from one client address")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--header-timeout", options.header_timeout,
                   "seconds a client has to send a request's headers, and an idle connection is kept")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--max-records", options.max_records,
                   "records one request may hold; a larger request is refused with 413")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    auto* answer = app.add_subcommand("answer", "answer an offline request file with the reply the service would "
                                                "send, and exit (needs --catalogue, --db and --key as the service)");
    answer->add_option("--in", options.answer_in, "the request file (as kel-lic offline request writes it)")
        ->required();
    answer->add_option("--out", options.answer_out, "the reply file to write")->required();
    answer->footer("\nExample:\n  kel-lic-server answer --in site.req --out site.reply --catalogue catalogue.json "
                   "--db registrations.db --key server.pem\n");
    // The service's own options may follow the subcommand too.
    answer->fallthrough();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end well; every usage error is status 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Generating a key ends the checks here: --catalogue, --db, --key and --listen are not needed.
    if (!options.generate_key_path.empty())
        return -1;
    // Printing the public key needs only --key; the listen address and the other paths go
    // unchecked.
    if (options.print_public_key) {
        if (options.key_path.empty()) {
            std::cerr << "kel-lic-server: --public-key needs --key\n";
            return 2;
        }
        return -1;
    }
    // parsed() is true only when the subcommand appeared; in that mode --listen is never split, so
    // host and port keep their defaults.
    options.answer = answer->parsed();
    if (!options.answer && !split_listen(options.listen, options.host, options.port)) {
        std::cerr << "kel-lic-server: --listen wants HOST:PORT, got \"" << options.listen << "\"\n";
        return 2;
    }
    // Only the presence of "://" is checked, not the scheme itself. This check also runs in answer
    // mode.
    if (!options.public_url.empty() && options.public_url.find("://") == std::string::npos) {
        std::cerr << "kel-lic-server: --public-url wants a URL with its scheme (https://...), got \""
                  << options.public_url << "\"\n";
        return 2;
    }
    // The three paths are checked in this order, and only the first empty one is reported.
    for (const auto& [value, name] : {std::pair{&options.catalogue_path, "--catalogue"},
                                      std::pair{&options.db_path, "--db"}, std::pair{&options.key_path, "--key"}}) {
        if (value->empty()) {
            std::cerr << "kel-lic-server: " << name << " is required\n";
            return 2;
        }
    }
    return -1;
}

} // namespace kel::server
