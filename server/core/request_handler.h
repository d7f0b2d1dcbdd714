// The registration exchange without HTTP: decode a request body, read the
// batch, register each application and build the encoded reply body. Kept
// apart from the HTTP plumbing so that tests and the fuzzer can drive it
// directly. Thread-safe: handle() may run on many threads at once.
#pragma once

#include "transport/registration_body.h"
#include "transport/registration_signature.h"

#include <cstddef>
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
    /// The request holds more records than allowed: nothing was read or
    /// stored, the reply is a batch RESULT of 30, and the HTTP layer refuses
    /// the request instead of sending it.
    bool too_many_records = false;
};

/// Records one request may hold unless configured otherwise: a client sends
/// a couple, an offline site file some hundreds.
inline constexpr std::size_t default_max_records = 1000;

class request_handler {
public:
    /// The three parts must outlive the handler. `now` gives the time used for
    /// RegDate (the current time by default). A request of more than
    /// `max_records` records is refused before any of them is read.
    request_handler(const catalogue& products, registration_store& store, const signing_key& key,
                    std::function<std::time_t()> now = {}, std::size_t max_records = default_max_records);

    /// Never throws for any body: whatever cannot be read is answered with a
    /// batch RESULT of 30.
    handler_result handle(std::string_view body) const;
    std::size_t max_records() const { return max_records_; }

private:
    handler_result handle_batch(std::string_view body) const;

    const catalogue& products_;
    registration_store& store_;
    const signing_key& key_;
    std::function<std::time_t()> now_;
    std::size_t max_records_;
};

/// The request log's words for a result, bounded in length whatever the
/// number of records: "records=2 batch=0 results=0,35" lists each result of a
/// small batch; a larger one gives the count per result and the first indexes
/// of records not registered, as "results=0x998,35x2 not-registered=4,17".
std::string log_summary(const handler_result& result);

/// "yyyy/mm/dd" of `when` in UTC.
std::string utc_day(std::time_t when);

using transport::registration_message;

} // namespace kel::server
