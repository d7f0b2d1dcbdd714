// Where the proxy of an exchange comes from (the environment first, the
// proxy prompt second) and how its credentials are written. The
// environment is read afresh at every call; nothing is remembered between
// exchanges. Stateless functions; safe on any thread.
#pragma once

#include "transport/secret_text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kel::transport {

/// The proxy of one attempt; an absent name means a direct connection.
struct proxy_choice {
    std::optional<std::string> name;
    std::optional<secret_text> user;
    std::optional<secret_text> password;
};

/// Longest proxy name used; a longer one is cut.
inline constexpr std::size_t max_proxy_name = 255;

/// PROXY, PROXY_USER and PROXY_PASSWORD as they are (absent ones absent).
proxy_choice proxy_from_environment();

/// Whether a first attempt that failed with `send_error` leads to the proxy
/// prompt: one of the connection errors, or any error when
/// FORCE_PROXY_PROMPT is present (whatever its value).
/// A server on this machine is never behind a proxy: unless forced, no
/// prompt for `server_host` "localhost", 127.0.0.0/8 or ::1.
bool wants_proxy_prompt(std::uint32_t send_error, const std::string& server_host = {});

/// Asks the installed proxy prompt, giving up at `deadline`. Nothing when
/// the user cancelled or confirmed an empty host; otherwise the proxy
/// "https://<host>:<port>" (a plain HTTP proxy that tunnels HTTPS) with the
/// trimmed user name and password, each absent when empty.
std::optional<proxy_choice> proxy_from_prompt(std::chrono::steady_clock::time_point deadline);

/// "Proxy-Authorization: Basic <Base64 of user:password>\r\n", with an
/// absent user name or password written as empty.
secret_text basic_proxy_authorization(const proxy_choice& proxy);

} // namespace kel::transport
