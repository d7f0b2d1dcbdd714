// The web server of kel-lic ui: loopback only, one page and its JSON API.
// Every request must carry the session token (a cookie the page gets from
// the printed URL) and name this server in Host (and, when sent, Origin),
// so that neither another site nor a rebound DNS name can drive it. No
// request is answered for another origin (no CORS).
#pragma once

#include <memory>
#include <string>

namespace kel::tool::ui {

class session;

class web_server {
public:
    /// Listens on `address`:`port` (a loopback IPv4 address; port 0: a free
    /// one); throws std::runtime_error when it cannot.
    web_server(session& state, const std::string& address, int port);
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    /// The address to open: holds the token once, for the cookie.
    std::string url() const;
    int port() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

/// True for an address of 127.0.0.0/8 written as four decimal numbers.
bool is_loopback_address(const std::string& address);

} // namespace kel::tool::ui
