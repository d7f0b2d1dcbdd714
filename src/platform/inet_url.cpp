/*
 * Splits a URL by having libcurl's URL API parse it, then copying the scheme, host, port, path and
 * query into url_parts. The user name and password are read only so that the length limit applies
 * to them too. The CURLU handle and each returned part are held by unique_ptrs with libcurl's own
 * release calls, so every early return frees them.
 */
#include "platform/inet_url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace kel::inet {

namespace {

struct url_deleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using url_holder = std::unique_ptr<CURLU, url_deleter>;

struct part_deleter {
    void operator()(char* p) const noexcept { curl_free(p); }
};

// The part as written; an absent part is empty. False when it is too long.
bool get_part(CURLU* url, CURLUPart which, std::string& out)
{
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(url, which, &raw, 0);
    const std::unique_ptr<char, part_deleter> part(raw);
    out.clear();
    // An error from curl_url_get, such as an absent part, leaves the part empty and still counts
    // as success. Only a part longer than max_url_part fails, e.g. a 256-character host.
    if (rc != CURLUE_OK || raw == nullptr)
        return true;
    out = raw;
    return out.size() <= max_url_part;
}

} // namespace

std::optional<url_parts> split_url(std::string_view url)
{
    // An embedded NUL would cut the text short at c_str(), so such a URL is refused instead of
    // being parsed shortened.
    if (url.find('\0') != std::string_view::npos)
        return std::nullopt;
    const url_holder handle(curl_url());
    if (!handle)
        return std::nullopt;
    const std::string text(url);
    // CURLU_NON_SUPPORT_SCHEME accepts schemes libcurl cannot fetch, and CURLU_PATH_AS_IS keeps
    // dot segments in the path as written.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) !=
        CURLUE_OK)
        return std::nullopt;
    url_parts parts;
    std::string user;
    std::string password;
    std::string port;
    if (!get_part(handle.get(), CURLUPART_SCHEME, parts.scheme) ||
        !get_part(handle.get(), CURLUPART_HOST, parts.host) || !get_part(handle.get(), CURLUPART_USER, user) ||
        !get_part(handle.get(), CURLUPART_PASSWORD, password) || !get_part(handle.get(), CURLUPART_PORT, port) ||
        !get_part(handle.get(), CURLUPART_PATH, parts.path) || !get_part(handle.get(), CURLUPART_QUERY, parts.query))
        return std::nullopt;
    if (parts.host.empty())
        return std::nullopt;
    // The port must be digits only, with no trailing text, and lie in 1..65535, so "0" or "70000"
    // makes the URL bad.
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        parts.port = static_cast<std::uint16_t>(value);
    }
    // An empty path becomes "/" and a present query gains its leading "?", as url_parts promises.
    if (parts.path.empty())
        parts.path = "/";
    if (!parts.query.empty())
        parts.query.insert(0, 1, '?');
    return parts;
}

} // namespace kel::inet
