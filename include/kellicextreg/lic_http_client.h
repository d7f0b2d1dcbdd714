// lic_http_client: one registration exchange with the server. `request`
// posts a request record over HTTP or HTTPS (directly, or through the proxy
// named by PROXY, PROXY_USER and PROXY_PASSWORD, or chosen in the proxy
// prompt) and reads the reply record back, within a bound of 60 000 ms
// (KEL_LIC_HTTP_TIMEOUT_MS overrides it). Every transport failure is one
// line on standard error; the caller sees only the result 0.
//
// The server URL is ILK_HTTP_SERVER_URL when set (even empty), else the
// built-in default. A port written in the URL is used; without one the port
// follows from the scheme (443 for https, any case; else 80).
//
// Thread safety: a client is a value; separate clients (or one client used
// read-only) may run exchanges on different threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"

class lic_info_coll;

class lic_http_client {
public:
    /// Reads the server URL and splits it; a URL that cannot be split sets
    /// bad_url(), which every request then reports.
    KELLICEXTREG_API lic_http_client();
    KELLICEXTREG_API lic_http_client(const lic_http_client& other);
    KELLICEXTREG_API lic_http_client(lic_http_client&& other) noexcept;
    KELLICEXTREG_API lic_http_client& operator=(const lic_http_client& other);
    KELLICEXTREG_API lic_http_client& operator=(lic_http_client&& other) noexcept;
    KELLICEXTREG_API ~lic_http_client();

    /// One exchange. Returns 1 when a reply record was received: `out` then
    /// holds copies of its members (and keeps its own name). Returns 0
    /// otherwise and leaves `out` as it was. Never throws; blocks the calling
    /// thread for at most the bound (plus the time to stop the transfer).
    KELLICEXTREG_API int request(const lic_info_coll& in, lic_info_coll& out);

    /// The full server URL, unchanged.
    const std::string& server_url() const noexcept { return server_url_; }
    /// The request target: the URL path without its leading "/", then the query.
    const std::string& object_name() const noexcept { return object_name_; }
    const std::string& host_name() const noexcept { return host_name_; }
    /// The port connected to.
    std::uint16_t port() const noexcept { return port_; }
    /// 0x84000000, with 0x00800000 added for https.
    std::uint32_t request_flags() const noexcept { return request_flags_; }
    /// 1 when the URL could not be split, else 0.
    std::int32_t bad_url() const noexcept { return bad_url_; }

    /// The URL used without ILK_HTTP_SERVER_URL.
    static constexpr const char* default_server_url = "https://registration.kellicextreg.invalid/tools/ilk_http_server";

private:
    std::string server_url_;
    std::string object_name_;
    std::string host_name_;
    std::uint16_t port_ = 0;
    std::uint32_t request_flags_ = 0;
    std::int32_t bad_url_ = 0;
};

/// Why the last exchange of this process that failed did so, for messages
/// that tell the causes apart: `transport_error` is the transport's error
/// number (12007 name not resolved, 12029 no connection, 12002 time-out,
/// 12045 certificate of an untrusted issuer, 12038 certificate for another
/// name, 12037 certificate expired or not yet valid, ...) or 0; when the
/// server answered, but not with a registration reply, `http_status` is its
/// HTTP status (200 for a body without a reply record) and the other 0.
/// Both are 0 before any exchange failed. Thread-safe.
struct kel_lic_exchange_failure {
    std::uint32_t transport_error = 0;
    std::uint32_t http_status = 0;
};
KELLICEXTREG_API kel_lic_exchange_failure kel_lic_last_exchange_failure() noexcept;

/// A proxy prompt: asks for the proxy host, port, user name and password.
/// Returns non-zero when the user confirmed (the four outputs then hold the
/// answers) and 0 for Cancel. It runs on the exchange's worker thread and
/// must return within `time_left_ms`, the time left of the exchange's bound.
using kel_lic_proxy_prompt = int (*)(void* context, int time_left_ms, KELUString& user, KELUString& password,
                                     KELUString& host, int& port);

/// Installs the proxy prompt used by every exchange from now on; a null
/// prompt restores the default (the controlling terminal, or Cancel without
/// one). `context` is handed to the prompt unchanged. Thread-safe.
KELLICEXTREG_API void kel_lic_set_http_proxy_prompt(kel_lic_proxy_prompt prompt, void* context);

/// Shows the installed proxy prompt (or the default one) with the default
/// bound of an exchange. Non-zero when confirmed; the outputs are then set.
KELLICEXTREG_API int kel_lic_get_http_proxy_info(KELUString& user, KELUString& password, KELUString& host, int& port);
