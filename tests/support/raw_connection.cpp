/*
 * Implements raw_connection on a blocking TCP socket. Before each send or recv it polls against
 * one deadline for the whole call, and it passes MSG_DONTWAIT so that no single call can block
 * past that deadline. The socket is bound to the source address before connecting, which is how a
 * test chooses the loopback address the server sees.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kel::test {

namespace {

using clock = std::chrono::steady_clock;

// Throws on anything inet_pton does not accept as dotted IPv4. Port 0 lets the kernel pick the
// local port, as the source binding does.
sockaddr_in loopback(const std::string& address, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    return a;
}

int remaining_ms(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Clamped at 0 so that poll returns at once after the deadline; a negative timeout would make
    // poll wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

raw_connection::raw_connection(int port, const std::string& source)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (!fd_)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const sockaddr_in from = loopback(source, 0);
    const sockaddr_in to = loopback("127.0.0.1", port);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("cannot connect from " + source + ": " + std::strerror(errno));
}

bool raw_connection::send(std::string_view data, std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    while (!data.empty()) {
        pollfd p{fd_.get(), POLLOUT, 0};
        // A result of 0 means the deadline passed before the socket could take more.
        if (::poll(&p, 1, remaining_ms(deadline)) != 1)
            return false;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE, so it reads as
        // a refusal.
        const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool raw_connection::closed_within(std::chrono::milliseconds timeout, std::string* received)
{
    const auto deadline = clock::now() + timeout;
    char buffer[16384];
    for (;;) {
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 means the timeout passed with the connection still open.
        if (ready != 1)
            return false;
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 is an orderly close, and an error such as ECONNRESET counts as closed too.
        if (n <= 0)
            return true;
        if (received)
            received->append(buffer, static_cast<std::size_t>(n));
    }
}

std::string raw_connection::read_until_closed(std::chrono::milliseconds timeout)
{
    std::string received;
    // The close result is dropped; on timeout the caller still gets whatever arrived.
    closed_within(timeout, &received);
    return received;
}

} // namespace kel::test
