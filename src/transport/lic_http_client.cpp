/*
 * Builds the client's target from ILK_HTTP_SERVER_URL or the built-in URL, and runs each request
 * as one bounded exchange over the curl-based inet layer.
 */
#include "kellicextreg/lic_http_client.h"

#include "platform/inet.h"
#include "platform/inet_curl.h"
#include "platform/inet_url.h"
#include "transport/http_exchange.h"

#include <cstdlib>
#include <strings.h>

// A URL that does not split only sets bad_url_ and leaves the other members unset; open_and_send
// then refuses it with the bad-URL error.
lic_http_client::lic_http_client()
{
    const char* url = std::getenv("ILK_HTTP_SERVER_URL");
    server_url_ = url != nullptr ? url : default_server_url;
    const std::optional<kel::inet::url_parts> parts = kel::inet::split_url(server_url_);
    if (!parts) {
        bad_url_ = 1;
        return;
    }
    host_name_ = parts->host;
    // Drops the first character of the path and appends the query to form the object name.
    object_name_ = parts->path.substr(1) + parts->query;
    // The scheme is compared without case, so "HTTPS" also sets flag_secure; without an explicit
    // port, 443 is used for it and 80 otherwise.
    const bool secure = strcasecmp(parts->scheme.c_str(), "https") == 0;
    request_flags_ = kel::inet::flag_reload | kel::inet::flag_no_cache_write | (secure ? kel::inet::flag_secure : 0u);
    port_ = parts->port.value_or(secure ? 443 : 80);
}

lic_http_client::lic_http_client(const lic_http_client& other) = default;
lic_http_client::lic_http_client(lic_http_client&& other) noexcept = default;
lic_http_client& lic_http_client::operator=(const lic_http_client& other) = default;
lic_http_client& lic_http_client::operator=(lic_http_client&& other) noexcept = default;
lic_http_client::~lic_http_client() = default;

int lic_http_client::request(const lic_info_coll& in, lic_info_coll& out)
{
    // The bound is read from the environment on every request.
    return kel::transport::run_exchange(*this, in, out, kel::inet::curl_inet_api(), kel::transport::exchange_bound());
}
