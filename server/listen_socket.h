// The listening socket of the service, bound without port sharing: a second
// server on a port in use fails instead of splitting the traffic.
#pragma once

#include <string>

namespace kel::server {

class listen_socket {
public:
    /// Binds and listens on `host`:`port` (port 0: a free port); throws
    /// std::runtime_error naming the address and the system's reason.
    listen_socket(const std::string& host, int port);
    ~listen_socket();
    listen_socket(listen_socket&& other) noexcept : fd_(other.release()), port_(other.port_) {}
    listen_socket& operator=(listen_socket&&) = delete;
    listen_socket(const listen_socket&) = delete;
    listen_socket& operator=(const listen_socket&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    /// Hands the socket over to a new owner.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace kel::server
