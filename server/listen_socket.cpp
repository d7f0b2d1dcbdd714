/*
 * Resolves the host and port into candidate addresses, opens a non-blocking, close-on-exec stream
 * socket on each in turn and keeps the first that binds and listens, recording the port the system
 * actually gave it. When every candidate fails, the message carries the errno of the last failure.
 * The destructor closes the descriptor unless release() has taken it.
 */
#include "listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kel::server {

namespace {

struct addrinfo_free {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Reads the port back from the socket so that a requested port 0 reports the one the system chose,
// or -1 when getsockname fails; the address family decides which layout holds the port.
int bound_port(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

} // namespace

listen_socket::listen_socket(const std::string& host, int port)
{
    // IPv6 literals are bracketed in messages, as in a URL: "::1" with port 8080 reads
    // "[::1]:8080".
    const std::string where =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE makes an empty host, passed as null, resolve to the wildcard address;
    // AI_NUMERICSERV takes the port as a number, with no service-name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &raw); rc != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(rc));
    const std::unique_ptr<addrinfo, addrinfo_free> list(raw);

    int error = 0;
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT;
        // unlike SO_REUSEPORT it never lets two listeners share the port.
        const int on = 1;
        // The three steps short-circuit, so the errno kept below is that of the first step that
        // failed.
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            fd_ = fd;
            port_ = bound_port(fd);
            return;
        }
        error = errno;
        ::close(fd);
    }
    throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(error));
}

listen_socket::~listen_socket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace kel::server
