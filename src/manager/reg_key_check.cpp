#include "manager/reg_key_check.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "util/vorn_runtime.h"

namespace kel::manager {

namespace {

struct pkey_free {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct md_ctx_free {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct file_close {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::unique_ptr<EVP_PKEY, pkey_free> load_public_key(const char* path)
{
    std::unique_ptr<std::FILE, file_close> file(std::fopen(path, "r"));
    if (!file)
        return nullptr;
    std::unique_ptr<EVP_PKEY, pkey_free> key(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::optional<std::vector<unsigned char>> decode_base64(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it)
        ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

bool verifies(EVP_PKEY* key, const std::string& message, const std::vector<unsigned char>& signature)
{
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace

std::optional<std::string> registration_message(const lic_info_coll& record)
{
    int alki = 0;
    int purpose = 0;
    int serial = 0;
    std::string version;
    std::string mac;
    std::string reg_date;
    if (lic_info_get_integer(record, "ALKI", alki) == 0 || lic_info_get_integer(record, "ILKPurpose", purpose) == 0 ||
        lic_info_get_integer(record, reg_serial_field, serial) == 0 ||
        lic_info_get_string(record, "KelVersion", version) == 0 ||
        lic_info_get_string(record, "MACAddress", mac) == 0 || lic_info_get_string(record, reg_date_field, reg_date) == 0)
        return std::nullopt;
    std::string hostname;
    KELUString wide;
    if (lic_info_get_wstring(record, "HOSTNAME", wide) != 0)
        hostname = wide.narrow() != nullptr ? wide.narrow() : "";
    else if (lic_info_get_string(record, "HOSTNAME", hostname) == 0)
        return std::nullopt;
    return std::to_string(alki) + '|' + version + '|' + hostname + '|' + mac + '|' + std::to_string(purpose) + '|' +
           std::to_string(serial) + '|' + reg_date;
}

bool reg_key_accepted(const lic_info_coll& record)
{
    const char* path = std::getenv("KEL_LIC_SERVER_KEY");
    if (path == nullptr || *path == '\0')
        return true;
    const auto key = load_public_key(path);
    if (!key) {
        vorn_fprintf(stderr, "Cannot read the server key %s\n", path);
        return false;
    }
    std::string reg_key;
    const std::optional<std::string> message = registration_message(record);
    if (!message || lic_info_get_string(record, reg_key_field, reg_key) == 0)
        return false;
    const auto signature = decode_base64(reg_key);
    return signature && verifies(key.get(), *message, *signature);
}

} // namespace kel::manager
