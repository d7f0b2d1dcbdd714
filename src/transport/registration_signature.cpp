/*
 * Checks Ed25519 registration signatures with OpenSSL. registration_message_of collects the typed
 * fields of a record into the signed message, and registration_key_checker loads a PEM public key
 * from text or from a size-limited file. verifies accepts a signature only in its single canonical
 * Base64 form, then verifies the message against it with the key.
 */
#include "transport/registration_signature.h"

#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_coll.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kel::transport {

namespace {

constexpr std::size_t signature_size = 64;
// Base64 of 64 bytes: 88 characters, the last two "=".
constexpr std::size_t encoded_signature_size = 88;
// A public key PEM is a few hundred bytes; anything far larger is not one.
constexpr std::streamsize max_key_file_size = 64 * 1024;

// Deleters so the BIO and digest context are freed on every return and throw.
struct bio_free {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The 64 signature bytes of a canonical Base64 text, or nothing.
std::optional<std::array<unsigned char, signature_size>> decode_signature(std::string_view text)
{
    // 64 bytes always encode to 88 characters ending in "==", so any other length or ending is
    // refused before decoding.
    if (text.size() != encoded_signature_size || text.substr(86) != "==")
        return std::nullopt;
    // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so 88 characters
    // give 66 bytes, of which the first 64 are the signature.
    std::array<unsigned char, 3 * encoded_signature_size / 4> bytes{};
    if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != static_cast<int>(bytes.size()))
        return std::nullopt;
    std::array<unsigned char, signature_size> signature{};
    std::copy_n(bytes.begin(), signature_size, signature.begin());
    // Only one text per signature: stray bits in the last character are refused.
    std::array<char, encoded_signature_size + 1> again{};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), signature.data(), signature_size);
    if (std::string_view(again.data(), encoded_signature_size) != text)
        return std::nullopt;
    return signature;
}

// A field of the wrong type counts as missing.
const lic_info* field_of_type(const lic_info_coll& record, const char* name, int type)
{
    const lic_info* field = record.find(name);
    return field != nullptr && field->get_type() == type ? field : nullptr;
}

} // namespace

std::optional<std::string> registration_message_of(const lic_info_coll& record, std::string_view hostname,
                                                   std::string_view mac_address)
{
    using namespace contract;
    // All five fields must exist with their expected types, and both string fields must hold a
    // string, or there is no message.
    const lic_info* alki = field_of_type(record, field::alki, lic_type_integer);
    const lic_info* version = field_of_type(record, field::kel_version, lic_type_string);
    const lic_info* purpose = field_of_type(record, field::purpose, lic_type_integer);
    const lic_info* serial = field_of_type(record, field::reg_serial, lic_type_integer);
    const lic_info* date = field_of_type(record, field::reg_date, lic_type_string);
    if (!alki || !version || !purpose || !serial || !date || !version->get_string() || !date->get_string())
        return std::nullopt;
    return registration_message(alki->get_integer(), version->get_string(), hostname, mac_address,
                                purpose->get_integer(), serial->get_integer(), date->get_string());
}

void registration_key_checker::pkey_free::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

registration_key_checker registration_key_checker::from_pem(std::string_view pem)
{
    // The BIO reads the caller's text in place, so pem must outlive the read below.
    std::unique_ptr<BIO, bio_free> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!in)
        throw std::runtime_error("public key: out of memory");
    EVP_PKEY* key = PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr);
    if (!key)
        throw std::runtime_error("public key: no PEM public key found");
    // Wrapping the key before the type check means the throw below does not leave it unowned.
    registration_key_checker checker(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw std::runtime_error("public key: not an Ed25519 key");
    return checker;
}

registration_key_checker registration_key_checker::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("public key: cannot open " + path);
    // Reads one byte more than the limit, so a file larger than 64 KiB is detected through gcount
    // rather than cut.
    std::string text(static_cast<std::size_t>(max_key_file_size) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching end of file sets failbit and eofbit, which are expected here; only badbit is an
    // error.
    if (in.bad())
        throw std::runtime_error("public key: cannot read " + path);
    if (in.gcount() > max_key_file_size)
        throw std::runtime_error("public key: " + path + " is too large to be a public key");
    text.resize(static_cast<std::size_t>(in.gcount()));
    try {
        return from_pem(text);
    } catch (const std::runtime_error& e) {
        // Adds the path to the message of a PEM failure.
        throw std::runtime_error(std::string(e.what()) + " in " + path);
    }
}

bool registration_key_checker::verifies(std::string_view message, std::string_view reg_key) const
{
    const auto signature = decode_signature(reg_key);
    if (!signature)
        return false;
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
    // Ed25519 verifies in one shot without a separate digest, so none is named.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
        return false;
    // Only 1 is success; errors and mismatches both give false.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace kel::transport
