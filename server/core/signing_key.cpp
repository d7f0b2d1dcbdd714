/*
 * Loads, creates or writes an Ed25519 private key with OpenSSL and signs messages with it,
 * returning the signature as Base64. The constructor prepares one digest-signing context for the
 * key, and sign_base64 copies it into a per-thread context before each signature, so the shared
 * one is only read. load refuses files that group or others can access before parsing any PEM, and
 * generate writes a new key to a file it creates itself. Small deleter types let unique_ptr and
 * shared_ptr free each OpenSSL object on every return or throw.
 */
#include "core/signing_key.h"

#include "core/file_access.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kel::server {

namespace {

struct bio_free {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using bio_ptr = std::unique_ptr<BIO, bio_free>;

struct md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Returns the bytes written so far into a memory BIO; an empty or failed BIO gives an empty
// string.
std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Without a callback OpenSSL asks for the passphrase of an encrypted key on the
// terminal, which would hang a service: such a key simply fails to load.
int no_passphrase(char*, int, int, void*)
{
    return 0;
}

// Standard Base64 (with padding, no line breaks).
std::string base64_encode(std::string_view bytes)
{
    // Each 3 input bytes become 4 characters, rounded up, plus one byte for the NUL that
    // EVP_EncodeBlock writes. For example, a 64-byte signature gives 4*22+1 = 89 bytes, and n
    // comes back as 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Drops the trailing NUL by keeping only the count returned; a negative return gives an empty
    // string.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

} // namespace

void signing_key::pkey_free::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

// key_ owns the key from the first step, so it is freed even when the rest of the constructor
// throws.
signing_key::signing_key(evp_pkey_st* key) : key_(key, pkey_free{})
{
    ready_.reset(EVP_MD_CTX_new(), md_ctx_free{});
    if (!ready_)
        throw std::runtime_error("signing key: out of memory");
    // Only Ed25519 keys get this far from load(); another kind is refused there.
    if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 &&
        EVP_DigestSignInit(ready_.get(), nullptr, nullptr, nullptr, key) != 1)
        throw std::runtime_error("signing key: cannot set up signing with the key");
}

signing_key signing_key::load(const std::string& path)
{
    const file_contents file = read_regular_file(path, "signing key");
    // As ssh does: a private key others may read is no longer private.
    if ((file.mode & 077) != 0) {
        // Four octal digits and the NUL fit in eight bytes. A file of mode 0644 fails the test
        // above, because 0644 & 077 is 044, and is reported as "0644".
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode & 0777));
        throw std::runtime_error(std::string("signing key: permissions ") + mode + " for '" + path +
                                 "' are too open: a private key must not be accessible by group or others "
                                 "(chmod 600 '" +
                                 path + "')");
    }
    bio_ptr in(BIO_new_mem_buf(file.text.data(), static_cast<int>(file.text.size())));
    if (!in)
        throw std::runtime_error("signing key: out of memory");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, no_passphrase, nullptr);
    if (!key)
        throw std::runtime_error("signing key: " + path +
                                 " holds no unencrypted PEM private key (a passphrase-protected key cannot be used)");
    // Built before the type check, so a key of another kind is owned by result and freed when the
    // throw below leaves the function.
    signing_key result(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw std::runtime_error("signing key: " + path + " is not an Ed25519 key");
    return result;
}

signing_key signing_key::create()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw std::runtime_error("signing key: key generation failed");
    return signing_key(key);
}

signing_key signing_key::generate(const std::string& path)
{
    signing_key result = create();
    EVP_PKEY* key = result.key_.get();

    bio_ptr pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("signing key: cannot write PEM");
    const std::string text = bio_text(pem.get());

    // O_EXCL makes the call fail when path already exists. Mode 0600 is one that load's permission
    // check accepts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("signing key: cannot create " + path + ": " + system_reason(errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop keeps going from the offset reached. An
    // EINTR retries without counting anything.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes counts as a failure rather than a reason to loop forever. The
            // partly written file is removed before throwing.
            const std::string reason = n < 0 ? system_reason(errno) : "nothing written";
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("signing key: cannot write " + path + ": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::runtime_error("signing key: cannot write " + path + ": " + system_reason(errno));
    return result;
}

std::string signing_key::public_key_pem() const
{
    bio_ptr pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_PUBKEY(pem.get(), key_.get()) != 1)
        return {};
    return bio_text(pem.get());
}

std::string signing_key::sign_base64(std::string_view message) const
{
    // One working context per thread, kept between signatures.
    thread_local const std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
    // Copying the ready context over the thread's own resets it for a new message. Any failure
    // here gives the empty string that marks a failed signature.
    if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), ready_.get()) != 1)
        return {};
    // An Ed25519 signature is 64 bytes, so this buffer always suffices.
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    if (EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        return {};
    return base64_encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

} // namespace kel::server
