/*
 * Serves canned HTTP responses on a loopback port from one background thread, and records every
 * request it receives. The constructor binds and starts the thread. serve accepts connections one
 * at a time, and answer reads a request, stores it, waits while the server is held, builds the
 * response either from the fixed text or from a responder, waits out any delay, then sends it. All
 * shared state is guarded by one mutex, and a single condition variable signals new requests,
 * release from hold, and shutdown.
 */
#include "support/stub_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kel::test {

namespace {

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        // Status codes not listed get a generic reason phrase; clients read the number, not the
        // phrase.
        return "Status";
    }
}

// Reads one request: headers, then Content-Length bytes of body, within a
// few seconds.
std::string read_request(int fd)
{
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t wanted = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wanted == std::string::npos) {
            // Only after the blank line ending the headers is the total length known. Only these
            // two spellings of Content-Length are recognised, and only within the headers (at <
            // end); without the header the body counts as empty.
            if (const auto end = data.find("\r\n\r\n"); end != std::string::npos) {
                std::size_t length = 0;
                for (const char* name : {"Content-Length:", "content-length:"})
                    if (const auto at = data.find(name); at != std::string::npos && at < end)
                        length = std::stoul(data.substr(at + std::char_traits<char>::length(name)));
                // For example, if the header block ends at offset 100 and Content-Length is 10,
                // then `wanted` is 100 + 4 + 10 = 114 bytes.
                wanted = end + 4 + length;
            }
        }
        if (wanted != std::string::npos && data.size() >= wanted)
            break;
        pollfd p{fd, POLLIN, 0};
        // Polling every 100 ms keeps the 5-second deadline checked even when the client sends
        // nothing.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed connection or an error ends the read with whatever has arrived so far.
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

void send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a client that has gone away into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client went away
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::string http_response(int status, std::string_view body, std::string_view extra_headers)
{
    std::string r = "HTTP/1.0 " + std::to_string(status) + " " + reason(status) + "\r\n";
    r += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // The extra headers are inserted as given, so each one must already end with "\r\n".
    r += extra_headers;
    r += "\r\n";
    r += body;
    return r;
}

stub_http_server::stub_http_server(std::string response) : response_(std::move(response))
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // Port 0 again lets the kernel choose; getsockname reports the choice. On failure the socket
    // is closed here, because the destructor does not run when the constructor throws.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        throw std::runtime_error("stub server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

stub_http_server::~stub_http_server()
{
    {
        const std::lock_guard guard(lock_);
        // stopping_ is set under the lock so that no waiter in answer can check it and then miss
        // the notification.
        stopping_ = true;
    }
    // This wakes a held answer or one sleeping through its delay, so join does not wait for the
    // delay or for hold(false).
    stop_signal_.notify_all();
    thread_.join();
    ::close(listen_fd_);
}

void stub_http_server::respond(std::string response, std::chrono::milliseconds delay)
{
    const std::lock_guard guard(lock_);
    response_ = std::move(response);
    delay_ = delay;
}

void stub_http_server::hold(bool on)
{
    {
        const std::lock_guard guard(lock_);
        held_ = on;
    }
    // Releasing the hold must wake the answer that is waiting for it.
    stop_signal_.notify_all();
}

std::string stub_http_server::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> stub_http_server::requests() const
{
    const std::lock_guard guard(lock_);
    return requests_;
}

bool stub_http_server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock_);
    // answer notifies after each stored request, so this wakes as soon as the count is reached.
    return stop_signal_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

void stub_http_server::serve()
{
    for (;;) {
        {
            const std::lock_guard guard(lock_);
            if (stopping_)
                return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Connections are handled one at a time: while one is held or delayed, later ones wait in
        // the listen backlog.
        answer(fd);
        ::close(fd);
    }
}

void stub_http_server::respond_with(std::function<std::string(const std::string& request)> responder)
{
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
}

void stub_http_server::answer(int fd)
{
    const std::string request = read_request(fd);
    std::string response;
    {
        std::unique_lock guard(lock_);
        requests_.push_back(request);
        // This wakes wait_for_requests callers before a possible hold, so tests see the request
        // while its answer is still pending.
        stop_signal_.notify_all();
        stop_signal_.wait(guard, [this] { return !held_ || stopping_; });
        if (stopping_)
            return;
        response = response_;
        if (responder_) {
            // The responder is copied and run without the lock, so it can do slow work and other
            // threads can call the setters meanwhile. A respond_with made during the call cannot
            // destroy the function that is running.
            const auto responder = responder_;
            guard.unlock();
            response = responder(request);
            guard.lock();
        }
        // The delay ends early when the server stops.
        if (stop_signal_.wait_for(guard, delay_, [this] { return stopping_; }))
            return;
    }
    // The response is sent outside the lock. Shutting down the write side marks the end of the
    // HTTP/1.0 response for the client.
    send_all(fd, response);
    ::shutdown(fd, SHUT_WR);
}

} // namespace kel::test
