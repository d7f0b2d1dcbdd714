// A private PostgreSQL cluster for tests: initdb in a temporary folder, run
// by the unprivileged user "nobody" (the server refuses to run as root),
// listening on 127.0.0.1 with a free port and its socket inside the folder.
// Stopped (fast) and removed when the object goes, also after a failure.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kel::test {

/// The folder of Debian's PostgreSQL programs (initdb, pg_ctl, psql).
std::string postgresql_bin_dir();

class postgres_cluster {
public:
    /// Creates and starts the cluster; throws std::runtime_error with the
    /// tool's output when it cannot.
    postgres_cluster();
    ~postgres_cluster();
    postgres_cluster(const postgres_cluster&) = delete;
    postgres_cluster& operator=(const postgres_cluster&) = delete;

    void start();
    /// A fast shutdown: open sessions are ended.
    void stop();
    bool running() const { return running_; }

    int port() const { return port_; }
    /// The URI to give kel-lic-server.
    std::string uri() const;
    /// The server's processes now: the postmaster first, then its children.
    std::vector<pid_t> pids() const;
    /// Runs `sql` with psql; returns its unaligned, tuples-only output.
    /// Throws std::runtime_error when psql fails.
    std::string query(const std::string& sql) const;

private:
    command_result pg_ctl(const std::vector<std::string>& args) const;

    temp_dir dir_;
    int port_ = 0;
    bool running_ = false;
};

} // namespace kel::test
