// A real tinyproxy on 127.0.0.1 for client tests, with Basic authentication
// when credentials are given. Started in the foreground on a free port and
// stopped with the object.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kel::test {

struct proxy_credentials {
    std::string user;
    std::string password;
};

class tinyproxy_process {
public:
    /// Throws std::runtime_error when tinyproxy does not accept connections in time.
    explicit tinyproxy_process(std::optional<proxy_credentials> basic_auth = std::nullopt);
    ~tinyproxy_process();
    tinyproxy_process(const tinyproxy_process&) = delete;
    tinyproxy_process& operator=(const tinyproxy_process&) = delete;

    int port() const { return port_; }
    /// "127.0.0.1:<port>".
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    /// What tinyproxy logged so far.
    std::string log() const;

private:
    temp_dir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

/// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

} // namespace kel::test
