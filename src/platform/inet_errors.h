// Error numbers of the inet layer (those of the Windows Internet client,
// which callers test for), and the one place libcurl's results turn into
// them. Stateless; safe on any thread.
#pragma once

#include <cstdint>

namespace kel::inet {

namespace error {
inline constexpr std::uint32_t timeout = 12002;
/// Fallback for every failure without a closer number.
inline constexpr std::uint32_t internal_error = 12004;
inline constexpr std::uint32_t invalid_url = 12005;
inline constexpr std::uint32_t unrecognized_scheme = 12006;
inline constexpr std::uint32_t name_not_resolved = 12007;
inline constexpr std::uint32_t login_failure = 12015;
inline constexpr std::uint32_t operation_cancelled = 12017;
inline constexpr std::uint32_t cannot_connect = 12029;
inline constexpr std::uint32_t connection_aborted = 12030;
inline constexpr std::uint32_t connection_reset = 12031;
inline constexpr std::uint32_t sec_cert_date_invalid = 12037;
inline constexpr std::uint32_t sec_cert_cn_invalid = 12038;
inline constexpr std::uint32_t invalid_ca = 12045;
inline constexpr std::uint32_t invalid_server_response = 12152;
inline constexpr std::uint32_t security_channel_error = 12157;
inline constexpr std::uint32_t sec_invalid_cert = 12169;
inline constexpr std::uint32_t sec_cert_revoked = 12170;
inline constexpr std::uint32_t decoding_failed = 12175;
} // namespace error

/// The error number of a failed libcurl transfer: `curl_code` is its
/// CURLcode (not CURLE_OK), `tls_verify_result` the certificate check
/// result libcurl reports for it (CURLINFO_SSL_VERIFYRESULT, 0 when none).
std::uint32_t error_from_curl(int curl_code, long tls_verify_result) noexcept;

} // namespace kel::inet
