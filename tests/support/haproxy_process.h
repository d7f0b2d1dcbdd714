// HAProxy in front of kel-lic-server instances for tests: a generated
// configuration with health checks against /healthz, run in the foreground
// on a free port of 127.0.0.1, stopped when the object goes.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace kel::test {

class haproxy_process {
public:
    /// Balances over the servers at `origins` ("http://127.0.0.1:PORT") and
    /// waits until it answers /healthz; throws std::runtime_error otherwise.
    explicit haproxy_process(const std::vector<std::string>& origins);
    ~haproxy_process();
    haproxy_process(const haproxy_process&) = delete;
    haproxy_process& operator=(const haproxy_process&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return origin() + "/tools/ilk_http_server"; }
    /// Backends HAProxy holds up now, from its stats socket.
    int servers_up() const;
    pid_t pid() const { return pid_; }
    std::string log() const { return read_file(dir_ / "haproxy.log"); }

private:
    temp_dir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace kel::test
