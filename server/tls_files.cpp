/*
 * Loads the HTTPS certificate chain and key as PEM text and, before returning them unchanged,
 * makes OpenSSL parse both and confirm that the key matches the first certificate.
 */
#include "tls_files.h"

#include "core/file_access.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace kel::server {

namespace {

struct bio_free {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct x509_free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct pkey_free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The BIO reads the string's bytes in place, so the string must outlive it; pem is declared before
// both BIOs and is destroyed after them.
std::unique_ptr<BIO, bio_free> memory_bio(const std::string& text)
{
    return std::unique_ptr<BIO, bio_free>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Supplies no passphrase, so an encrypted key fails to load.
int no_passphrase(char*, int, int, void*)
{
    return 0;
}

} // namespace

tls_pem load_tls_pem(const std::string& cert_path, const std::string& key_path)
{
    tls_pem pem{read_regular_file(cert_path, "TLS certificate").text, read_regular_file(key_path, "TLS key").text};
    const auto cert_bio = memory_bio(pem.cert_chain);
    const auto key_bio = memory_bio(pem.key);
    const std::unique_ptr<X509, x509_free> cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)
                                                         : nullptr);
    const std::unique_ptr<EVP_PKEY, pkey_free> key(
        key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
    // X509_check_private_key answers 1 only on a match. A BIO or parse failure shows up as a null
    // pointer here and gets the same message.
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1)
        throw std::runtime_error("cannot use the TLS certificate " + cert_path + " with its key");
    return pem;
}

} // namespace kel::server
