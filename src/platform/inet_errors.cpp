/*
 * Maps a failed libcurl transfer to the inet layer's error numbers. error_from_curl groups libcurl
 * codes by kind: scheme, URL, name lookup, connection, timeout, cancellation, server reply, TLS
 * and login. For a peer verification failure, it hands the TLS library's certificate check result
 * to certificate_error, which picks a finer certificate error. Any code not listed becomes
 * internal_error. Nothing is kept between calls.
 */
#include "platform/inet_errors.h"

#include <curl/curl.h>

namespace kel::inet {

namespace {

// Certificate check results of the TLS library (X509_V_ERR_*), named here so
// that its headers stay out of this layer.
constexpr long cert_unable_to_get_issuer = 2;
constexpr long cert_not_yet_valid = 9;
constexpr long cert_has_expired = 10;
constexpr long cert_depth_zero_self_signed = 18;
constexpr long cert_self_signed_in_chain = 19;
constexpr long cert_unable_to_get_issuer_locally = 20;
constexpr long cert_unable_to_verify_leaf = 21;
constexpr long cert_revoked = 23;
constexpr long cert_hostname_mismatch = 62;
constexpr long cert_ip_address_mismatch = 64;

// Narrows a peer verification failure by its check result. A date problem, an issuer that cannot
// be found or trusted, a revocation and a name mismatch each get their own number. Any other
// result becomes sec_invalid_cert.
std::uint32_t certificate_error(long verify_result) noexcept
{
    switch (verify_result) {
    case cert_not_yet_valid:
    case cert_has_expired:
        return error::sec_cert_date_invalid;
    case cert_unable_to_get_issuer:
    case cert_depth_zero_self_signed:
    case cert_self_signed_in_chain:
    case cert_unable_to_get_issuer_locally:
    case cert_unable_to_verify_leaf:
        return error::invalid_ca;
    case cert_revoked:
        return error::sec_cert_revoked;
    case 0: // the chain was fine: libcurl's own host name check refused it
    case cert_hostname_mismatch:
    case cert_ip_address_mismatch:
        return error::sec_cert_cn_invalid;
    default:
        return error::sec_invalid_cert;
    }
}

} // namespace

// The TLS result is read only for CURLE_PEER_FAILED_VERIFICATION, so any value may be passed with
// other codes. E.g. (CURLE_PEER_FAILED_VERIFICATION, 10) gives sec_cert_date_invalid, while
// (CURLE_SSL_CACERT_BADFILE, 10) gives invalid_ca.
std::uint32_t error_from_curl(int curl_code, long tls_verify_result) noexcept
{
    switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return error::unrecognized_scheme;
    case CURLE_URL_MALFORMAT:
        return error::invalid_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: // a mistyped proxy name is worth the proxy prompt
        return error::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
    // A failure while talking to the proxy is reported as a failed connection, not as a name
    // lookup failure.
    case CURLE_PROXY:
        return error::cannot_connect;
    case CURLE_OPERATION_TIMEDOUT:
        return error::timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return error::operation_cancelled;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP_RETURNED_ERROR:
        return error::invalid_server_response;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return error::connection_aborted;
    case CURLE_RECV_ERROR:
        return error::connection_reset;
    case CURLE_LOGIN_DENIED:
        return error::login_failure;
    case CURLE_BAD_CONTENT_ENCODING:
        return error::decoding_failed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificate_error(tls_verify_result);
    case CURLE_SSL_CACERT_BADFILE:
        return error::invalid_ca;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CLIENTCERT:
        return error::security_channel_error;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return error::sec_invalid_cert;
    // Every code not listed above, CURLE_OK included, falls back to internal_error.
    default:
        return error::internal_error;
    }
}

} // namespace kel::inet
