// A real kel-lic-server for tests and benchmarks: its own temporary
// catalogue, database and signing key (and, with TLS, a test CA and server
// certificate made at run time), listening on 127.0.0.1 with a free port.
// Not thread-safe; the URL accessors may be read from any thread while the
// server runs.
#pragma once

#include <chrono>
#include <string_view>

#include "support/process.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kel::test {

/// The sample catalogue: ALKI 1001 "Demo Modeller" with R24 and R25.
inline constexpr const char* sample_catalogue =
    R"({"products": [{"alki": 1001, "name": "Demo Modeller", "versions": ["R24", "R25"]}]})";

struct server_setup {
    std::string catalogue_json = sample_catalogue;
    bool tls = false;
    int threads = 4;
    std::vector<std::string> extra_args;
    /// The --db argument; empty: an SQLite file of its own.
    std::string db;
    /// A signing key shared with other servers; empty: one of its own.
    std::filesystem::path key_file;
};

/// Certificates made with the openssl command for one test run.
struct tls_material {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

/// Makes a CA and a server certificate for 127.0.0.1 and localhost in `dir`.
tls_material make_tls_material(const std::filesystem::path& dir);

class server_process {
public:
    /// Prepares the files and starts the server; throws std::runtime_error
    /// when it does not report its URL and answer /healthz in time.
    explicit server_process(server_setup setup = {});
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    /// Starts the server again on the same files (a new port).
    void start();
    /// Sends `signal`, then waits (SIGKILL after 10 s); returns the exit code
    /// (0 after a graceful stop).
    int stop(int signal = 15 /* SIGTERM */);
    bool running() const { return pid_ > 0; }

    const std::string& url() const { return url_; }       ///< the registration URL it printed
    const std::string& origin() const { return origin_; } ///< scheme://127.0.0.1:port
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path db_path() const { return dir_ / "registrations.db"; }
    std::filesystem::path key_path() const
    {
        return setup_.key_file.empty() ? dir_ / "signing-key.pem" : setup_.key_file;
    }
    const std::string& public_key_pem() const { return public_key_pem_; }
    /// The CA certificate clients must trust (TLS only).
    const std::filesystem::path& ca_cert() const { return tls_.ca_cert; }
    /// Everything the server wrote on standard error so far.
    std::string log() const { return read_file(dir_ / "server.log"); }
    /// The log once it holds `text`, or as it stands after `timeout`: the
    /// server writes a request's line after it has sent the response.
    std::string log_with(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Everything the server wrote on standard output since it last started.
    std::string output() const { return read_file(output_path()); }

private:
    using clock = std::chrono::steady_clock;

    std::vector<std::string> command_line() const;
    /// Starts the process with its output files; sets pid_.
    void spawn();
    /// The first line the server prints on standard output.
    std::string await_url_line(clock::time_point deadline);
    /// Keeps the URL with its origin and port; throws when it is none.
    void take_url(const std::string& url);
    void await_healthy(clock::time_point deadline);
    bool healthy() const;
    std::filesystem::path output_path() const { return dir_ / "server.out"; }

    server_setup setup_;
    temp_dir dir_;
    tls_material tls_;
    std::string public_key_pem_;
    pid_t pid_ = -1;
    std::string url_;
    std::string origin_;
    int port_ = 0;
};

/// How many registrations the server's database holds for `hostname` (read
/// with the sqlite3 command).
int registrations_of(const server_process& server, const std::string& hostname);

/// A process's memory figure from /proc/PID/status ("VmRSS", "VmHWM") in KiB,
/// or -1 when it cannot be read.
long proc_status_kib(pid_t pid, const std::string& field);

} // namespace kel::test
