// The HTTP(S) face of the registration service: routes, limits, time-outs
// and the request log. run() blocks on the calling thread; stop() may be
// called from any other thread.
#pragma once

#include <memory>
#include <string>

namespace kel::server {

class request_handler;

struct service_config {
    std::string host;
    int port = 0;
    std::string tls_cert; ///< empty: plain HTTP
    std::string tls_key;
    int threads = 8;
};

inline constexpr const char* registration_path = "/tools/ilk_http_server";
inline constexpr std::size_t max_body_bytes = 1 << 20;

class http_service {
public:
    /// Throws std::runtime_error when the TLS material cannot be used.
    http_service(const service_config& config, const request_handler& handler);
    ~http_service();
    http_service(const http_service&) = delete;
    http_service& operator=(const http_service&) = delete;

    /// Binds the listening socket; throws std::runtime_error on failure.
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
