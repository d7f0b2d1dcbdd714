// Any request body must get a decodable reply record, never a crash.
#include "core/catalogue.h"
#include "core/registration_store.h"
#include "core/request_handler.h"
#include "core/signing_key.h"
#include "kellicextreg/kel_lic_record_fields.h"

#include "kellicextreg/lic_info_coll.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kel::server;

struct fixture {
    catalogue products =
        catalogue::parse(R"({"products": [{"alki": 1001, "name": "Demo Modeller", "versions": ["R24", "R25"]}]})");
    registration_store store{":memory:"};
    signing_key key = signing_key::create();
    request_handler handler{products, store, key, [] { return std::time_t{1772325000}; }};
};

} // namespace

// The codec's diagnostic lines for unknown versions go to standard output;
// libFuzzer reports on standard error, so they are dropped here.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fixture f;
    const handler_result result = f.handler.handle(std::string_view(reinterpret_cast<const char*>(data), size));
    constexpr std::string_view marker = kel::transport::reply_field_name;
    if (result.body.substr(0, marker.size()) != marker || result.body.back() != '\n')
        std::abort();
    lic_info_coll reply;
    if (!kel::transport::decode_reply_body(result.body, reply))
        std::abort();
    const lic_info* code = reply.find(kel_lic_field::result);
    if (!code || code->get_integer() != result.batch_result)
        std::abort();
    return 0;
}
