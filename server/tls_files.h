// The certificate chain and key of HTTPS, read and checked at start-up so
// that a fault is reported before the server announces its URL.
#pragma once

#include <string>

namespace kel::server {

struct tls_pem {
    std::string cert_chain;
    std::string key;
};

/// Reads both PEM files; throws std::runtime_error when either cannot be
/// read or the key does not belong to the first certificate.
tls_pem load_tls_pem(const std::string& cert_path, const std::string& key_path);

} // namespace kel::server
