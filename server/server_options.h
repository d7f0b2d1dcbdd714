// Command-line options of kel-lic-server.
#pragma once

#include <string>

namespace kel::server {

struct server_options {
    std::string listen = "127.0.0.1:8080";
    std::string host;
    int port = 0;
    std::string catalogue_path;
    std::string db_path;
    std::string key_path;
    std::string generate_key_path;
    bool print_public_key = false;
    std::string tls_cert;
    std::string tls_key;
    int threads = 8;
    int max_connections = 1000;
    int max_client_connections = 64;
    int header_timeout = 10;
    int max_records = 1000;
    std::string public_url; ///< the URL clients use, when the listening address cannot say it
    /// `answer`: the request file read and the reply file written.
    bool answer = false;
    std::string answer_in;
    std::string answer_out;
};

/// True for an address that listens on every interface ("0.0.0.0", "::").
bool is_wildcard_address(const std::string& host);

/// Parses the command line. Returns an exit code when the program should end
/// at once (help, or an error already reported on standard error), else -1.
int parse_options(int argc, char** argv, server_options& options);

} // namespace kel::server
