/*
 * Builds registration requests from sample application records, encodes them into request bodies,
 * and reads reply bodies back into records whose fields the tests inspect. It also checks a
 * returned registration key against the server's public key with OpenSSL, and sends HTTP requests
 * through the curl command. A test typically calls make_application, then request_body, then
 * curl_post, then parse_reply, returned and the field readers in that order. Missing values are
 * reported by throwing std::runtime_error rather than by returning defaults.
 */
#include "support/server_records.h"

#include "sample_application.h"
#include "support/process.h"
#include "transport/registration_body.h"
#include "transport/symbol_codec.h"

#include "kellicextreg/lic_info_array.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace kel::test {

lic_info_coll make_application(const app_fields& f)
{
    sample::application_fields fields;
    fields.cust_name = u"Demo Publisher";
    fields.app_name = u"Demo Modeller";
    // The text fields borrow the strings inside `f`, so `f` has to outlive the application_record
    // call below.
    fields.kel_version = f.version.c_str();
    fields.end_user_company = u"Example Ltd";
    fields.purpose = f.purpose;
    fields.alki = f.alki;
    fields.mac_address = f.mac.c_str();
    // A fixed documentation-range address; only the fields in app_fields vary between records.
    fields.ip_address = "192.0.2.10";
    fields.host_name = f.hostname.c_str();
    fields.gui_index = f.gui_index;
    fields.reg_index = f.reg_index;
    return sample::application_record(fields);
}

std::string request_body(const std::vector<lic_info_coll>& records)
{
    lic_info_array data;
    for (const auto& r : records)
        data.add(r);
    lic_info_coll request;
    request.add_array("Data", data);
    return request_body_of(request);
}

std::string request_body_of(const lic_info_coll& request)
{
    return transport::encode_request_body(request);
}

std::string request_body_of_text(const std::string& text)
{
    // Encodes the text directly with the symbol codec at the request version, so the record model
    // never has to produce or accept it.
    return kel::transport::lic_symbol_codec(1, kel::transport::lic_symbol_codec::request_version).encode(text);
}

lic_info_coll parse_reply(std::string_view body)
{
    lic_info_coll reply;
    // Only the first 200 characters of the body go into the error, which keeps failure messages
    // short for large replies.
    if (!transport::decode_reply_body(body, reply))
        throw std::runtime_error("no readable reply value in: " + std::string(body.substr(0, 200)));
    return reply;
}

const lic_info_coll& returned(const lic_info_coll& reply, int index)
{
    const lic_info* data = reply.find("Data");
    if (!data)
        throw std::runtime_error("reply without Data");
    // The bounds of `index` are left to get_coll.
    return data->get_array().get_coll(index);
}

int integer_field(const lic_info_coll& record, const char* name)
{
    const lic_info* f = record.find(name);
    if (!f)
        throw std::runtime_error(std::string("missing field ") + name);
    return f->get_integer();
}

std::string string_field(const lic_info_coll& record, const char* name)
{
    const lic_info* f = record.find(name);
    if (!f)
        throw std::runtime_error(std::string("missing field ") + name);
    return f->get_string();
}

bool signature_verifies(const std::string& public_key_pem, std::string_view message, const std::string& reg_key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key)
        return false;
    // Base64 decodes to at most three bytes per four characters, so the input's length is always
    // enough room for the output.
    std::string signature(reg_key.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(signature.data()),
                        reinterpret_cast<const unsigned char*>(reg_key.data()), static_cast<int>(reg_key.size()));
    // Anything shorter than 64 bytes cannot be an Ed25519 signature. For example, a 64-byte
    // signature encodes to 88 characters ending in "=="; EVP_DecodeBlock returns 66 bytes for it,
    // and the last two are padding.
    if (n < 64)
        return false;
    signature.resize(64); // EVP_DecodeBlock keeps the padding bytes
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 signs the whole message in one pass, which is why
    // EVP_DigestVerify is used instead of the Update/Final pair.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

namespace {

http_answer split_status(const command_result& r)
{
    if (r.exit_code != 0)
        throw std::runtime_error("curl failed (" + std::to_string(r.exit_code) + "): " + r.err);
    const auto nl = r.out.rfind('\n');
    http_answer a;
    // curl's -w appends "\n" and the status code after the body, so the last newline separates
    // them. For example, an output of "abc\n\n200" yields status 200 and the body "abc\n", and any
    // newlines inside the body stay in place.
    a.status = std::stoi(r.out.substr(nl + 1));
    a.body = r.out.substr(0, nl);
    return a;
}

} // namespace

http_answer curl_post(const std::string& url, std::string_view body, const std::vector<std::string>& extra)
{
    // "--data-binary @-" makes curl read the body unchanged from standard input, which run_command
    // fills with `body`.
    std::vector<std::string> argv{"curl",
                                  "-sS",
                                  "--max-time",
                                  "30",
                                  "--data-binary",
                                  "@-",
                                  "-H",
                                  "Content-Type: application/x-www-form-urlencoded",
                                  "-w",
                                  "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return split_status(run_command(argv, body));
}

http_answer curl_request(const std::string& method, const std::string& url, const std::vector<std::string>& extra)
{
    // No body is sent here; -X sets the method, including ones curl would not choose by itself.
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "30", "-X", method, "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return split_status(run_command(argv));
}

} // namespace kel::test
