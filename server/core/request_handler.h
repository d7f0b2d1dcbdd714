// The registration exchange without HTTP: decode a request body, read the
// batch, register each application and build the encoded reply body. Kept
// apart from the HTTP plumbing so that tests and the fuzzer can drive it
// directly. Thread-safe: handle() may run on many threads at once.
#pragma once

#include "transport/registration_body.h"
#include "transport/registration_signature.h"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::server {

class catalogue;
class registration_store;
class signing_key;

using enum transport::server_result;

struct handler_result {
    std::string body;         ///< the whole reply body, "KelLicInfoData=<encoded>\n"
    int batch_result = 0;     ///< RESULT of the reply record
    std::vector<int> results; ///< RESULT of each returned record, in order
};

class request_handler {
public:
    /// The three parts must outlive the handler. `now` gives the time used for
    /// RegDate (the current time by default).
    request_handler(const catalogue& products, registration_store& store, const signing_key& key,
                    std::function<std::time_t()> now = {});

    /// Never throws for any body: whatever cannot be read is answered with a
    /// batch RESULT of 30.
    handler_result handle(std::string_view body) const;

private:
    handler_result handle_batch(std::string_view body) const;

    const catalogue& products_;
    registration_store& store_;
    const signing_key& key_;
    std::function<std::time_t()> now_;
};

/// "yyyy/mm/dd" of `when` in UTC.
std::string utc_day(std::time_t when);

using transport::registration_message;

} // namespace kel::server
