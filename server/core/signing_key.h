// The server's Ed25519 signing key. Signing is thread-safe: the key and a
// signing context set up once for it are only read; each thread signs on its
// own copy of that context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace kel::server {

class signing_key {
public:
    /// Reads a PEM private key; throws std::runtime_error unless it is an
    /// Ed25519 key in a regular file that group and others cannot access.
    static signing_key load(const std::string& path);
    /// Creates a new key held only in memory.
    static signing_key create();
    /// Creates a new key and writes it as PEM to `path`, a new file with mode
    /// 0600 (an existing file is never overwritten); throws on failure.
    static signing_key generate(const std::string& path);

    /// The public key as PEM text (SubjectPublicKeyInfo).
    std::string public_key_pem() const;
    /// The standard Base64 of the Ed25519 signature over `message`; empty on
    /// failure.
    std::string sign_base64(std::string_view message) const;

private:
    struct pkey_free {
        void operator()(evp_pkey_st* key) const;
    };
    /// Takes `key`; throws std::runtime_error when no context can sign with it.
    explicit signing_key(evp_pkey_st* key);
    std::shared_ptr<evp_pkey_st> key_;
    /// Initialised once: setting a context up for the key costs about a tenth
    /// of a signature, copying a ready one less.
    std::shared_ptr<evp_md_ctx_st> ready_;
};

} // namespace kel::server
