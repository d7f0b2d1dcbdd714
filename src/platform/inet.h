// The inet layer: the Internet client steps the exchange is written in
// (open, connect, open request, add headers, send, query status, read,
// close), as handles of our own. The real implementation runs them over
// libcurl (inet_curl.h); tests put a fixture double in its place.
//
// Handles are move-only and closed by their destructor when not closed
// before. A request must not outlive its connection, nor a connection its
// interface. One exchange's handles belong to one thread; separate handle
// sets may be used on different threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel::inet {

/// How the interface reaches servers.
enum class access_type : int {
    direct = 1, ///< no proxy, whatever the environment says
    proxy = 3,  ///< through the named proxy
};

/// Request flags.
inline constexpr std::uint32_t flag_reload = 0x80000000u;
inline constexpr std::uint32_t flag_no_cache_write = 0x04000000u;
inline constexpr std::uint32_t flag_secure = 0x00800000u;

/// Most reply body bytes a request keeps; a longer body is cut there and
/// the request reports reply_over_limit().
inline constexpr std::size_t reply_body_limit = std::size_t{16} << 20;

/// The bound of one transfer: it gives up at `deadline`, or soon after
/// `abort` (when given) becomes true.
struct transfer_control {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* abort = nullptr;
};

class request_handle {
public:
    virtual ~request_handle() = default;
    /// Adds header lines ("Name: value\r\n" each) to the request.
    virtual bool add_headers(std::string_view lines) = 0;
    /// Sends the request with one more header line (no line end) and the
    /// body, and receives the answer, whose body is kept for read(). Returns
    /// 0, or the error number (inet_errors.h) of a failed transfer.
    virtual std::uint32_t send(std::string_view header, std::string_view body, const transfer_control& control) = 0;
    /// The numeric status of the answer, or nothing before a successful send.
    virtual std::optional<std::uint32_t> query_status() = 0;
    /// Copies up to `size` bytes of the answer's body into `buffer`: the
    /// count copied (0 at the end), or nothing when the read failed.
    virtual std::optional<std::size_t> read(char* buffer, std::size_t size) = 0;
    /// Whether the answer's body was longer than reply_body_limit.
    virtual bool reply_over_limit() const = 0;
    /// Releases the request; false when that failed. Further calls do nothing.
    virtual bool close() = 0;
};

class connection_handle {
public:
    virtual ~connection_handle() = default;
    /// The proxy user name and password of requests opened from here on.
    virtual bool set_proxy_username(const std::string& user) = 0;
    virtual bool set_proxy_password(const std::string& password) = 0;
    /// A request for `object` (the target without its leading "/"), or null.
    virtual std::unique_ptr<request_handle> open_request(std::string_view verb, std::string_view object,
                                                         std::string_view version, std::uint32_t flags) = 0;
    virtual bool close() = 0;
};

class interface_handle {
public:
    virtual ~interface_handle() = default;
    /// A connection to `host` and `port`, or null.
    virtual std::unique_ptr<connection_handle> connect(std::string_view host, std::uint16_t port) = 0;
    virtual bool close() = 0;
};

/// The entry point: one per implementation, shared by all threads.
class inet_api {
public:
    virtual ~inet_api() = default;
    /// An interface under `agent`, direct or through `proxy_name`, or null.
    virtual std::unique_ptr<interface_handle> open(std::string_view agent, access_type access,
                                                   std::string_view proxy_name) = 0;
};

} // namespace kel::inet
