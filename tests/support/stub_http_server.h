// A scriptable HTTP server on 127.0.0.1 for client tests: it answers every
// connection with the raw response it was given (after an optional delay)
// and keeps the raw requests it received. One connection at a time, on its
// own thread; the setters and accessors are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

/// "HTTP/1.0 <status> <reason>" with a Content-Length and `body`.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = {});

class stub_http_server {
public:
    explicit stub_http_server(std::string response = http_response(200, ""));
    ~stub_http_server();
    stub_http_server(const stub_http_server&) = delete;
    stub_http_server& operator=(const stub_http_server&) = delete;

    /// The answer to the next connections, sent `delay` after the request.
    void respond(std::string response, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    /// Answers each later request with what `responder` makes of it (the raw
    /// request, headers and body); an empty function restores the fixed
    /// answer. For relays that rewrite another server's replies.
    void respond_with(std::function<std::string(const std::string& request)> responder);

    /// While held, each answer waits (after its request is kept) until
    /// hold(false); for tests that act while an exchange is in flight.
    void hold(bool on);

    int port() const { return port_; }
    /// "http://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "/tools/ilk_http_server") const;
    /// The raw requests received so far (headers and body).
    std::vector<std::string> requests() const;
    /// Waits until `count` requests have come; false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    void serve();
    void answer(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    mutable std::condition_variable stop_signal_; // also tells of new requests and the release
    bool stopping_ = false;
    bool held_ = false;
    std::string response_;
    std::function<std::string(const std::string&)> responder_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace kel::test
