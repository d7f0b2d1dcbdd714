// Building requests and reading replies of the registration exchange with
// the record model and the body codec, as a client does.
#pragma once

#include "kellicextreg/lic_info_coll.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

struct app_fields {
    int alki = 1001;
    std::string version = "R25";
    std::u16string hostname = u"host1.example.test";
    std::string mac = "00:11:22:33:44:55";
    int purpose = 1;
    int gui_index = 0;
    int reg_index = 0;
};

/// An application record with every field a client sends.
lic_info_coll make_application(const app_fields& f);

/// The body of a request whose Data holds `records`.
std::string request_body(const std::vector<lic_info_coll>& records);
/// The body of any request record.
std::string request_body_of(const lic_info_coll& request);
/// The body of a request given as serialized record text, for texts the
/// record model would never write.
std::string request_body_of_text(const std::string& text);

/// The reply record of a reply body; throws when there is none.
lic_info_coll parse_reply(std::string_view body);

/// The returned record at `index` of the reply's Data.
const lic_info_coll& returned(const lic_info_coll& reply, int index);

int integer_field(const lic_info_coll& record, const char* name);
std::string string_field(const lic_info_coll& record, const char* name);

/// True when `reg_key` (Base64) is a valid Ed25519 signature of `message`
/// under the PEM public key.
bool signature_verifies(const std::string& public_key_pem, std::string_view message, const std::string& reg_key);

struct http_answer {
    int status = 0;
    std::string body;
};

/// Posts `body` with the curl command; `extra` goes before the URL.
http_answer curl_post(const std::string& url, std::string_view body, const std::vector<std::string>& extra = {});
/// Any request with the curl command (method, no body).
http_answer curl_request(const std::string& method, const std::string& url, const std::vector<std::string>& extra = {});

} // namespace kel::test
