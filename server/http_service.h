// The HTTP(S) face of the registration service: routes, limits, time-outs
// and the request log. run() blocks on the calling thread; stop() may be
// called from any other thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace kel::server {

class group_commit;
class request_handler;

struct service_config {
    std::string host;
    int port = 0;
    std::string tls_cert; ///< empty: plain HTTP
    std::string tls_key;
    int threads = 8;
    /// Open connections in all, and from one client address.
    int max_connections = 1000;
    int max_client_connections = 64;
    /// From the connection's start, or the end of its previous request, until
    /// its headers are in (a total, not a per-read time-out); also how long
    /// an idle connection is kept.
    std::chrono::seconds header_deadline{10};
};

/// Connections accepted beyond `max_connections` for a moment, so that a new
/// client can be let in while a connection of the busiest address is cut.
inline constexpr int connection_reserve = 64;

inline constexpr const char* registration_path = "/tools/ilk_http_server";
inline constexpr std::size_t max_body_bytes = 1 << 20;
/// What the request line and headers of one request may take, in bytes and
/// in header lines.
inline constexpr std::size_t max_header_bytes = 32 * 1024;
inline constexpr unsigned max_header_count = 100;
/// From the end of the headers until the body is in: a base time, and one
/// second more per `body_min_rate` bytes declared (or, for a chunked body,
/// received), so that a slow body frees its slot in seconds.
inline constexpr std::chrono::seconds body_base_time{10};
inline constexpr std::size_t body_min_rate = 64 * 1024;

class http_service {
public:
    /// Throws std::runtime_error when the TLS material cannot be used. With
    /// a `writer`, registrations wait for their group's commit without
    /// holding a worker thread; without one, each is stored on its thread.
    http_service(const service_config& config, const request_handler& handler, group_commit* writer = nullptr);
    ~http_service();
    http_service(const http_service&) = delete;
    http_service& operator=(const http_service&) = delete;

    /// Binds the listening socket; throws std::runtime_error naming the
    /// address and the system's reason on failure (a port in use among them).
    void bind();
    /// The URL clients post to, with the bound port.
    std::string url() const;
    /// Serves until stop(). Returns false when serving failed.
    bool run();
    /// True while run() serves; stop() has no effect before that.
    bool running() const;
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace kel::server
