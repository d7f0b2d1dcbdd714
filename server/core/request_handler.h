// The registration exchange without HTTP: decode a request body, read the
// batch, register each application and build the encoded reply body. Kept
// apart from the HTTP plumbing so that tests and the fuzzer can drive it
// directly. Thread-safe: every member may run on many threads at once.
//
// A request is handled in two steps around the store, so that the serials of
// many requests can be committed together: prepare() reads and checks the
// records, the store gives the serials, finish() signs and encodes.
#pragma once

#include "core/serial_store.h"

#include "transport/registration_body.h"
#include "transport/registration_signature.h"

#include "kellicextreg/lic_info_coll.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::server {

class catalogue;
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

/// A request read and checked, waiting for the serials of its entries.
struct prepared_batch {
    /// Set when the request is answered without the store (it cannot be read).
    std::optional<handler_result> failed;
    std::vector<lic_info_coll> answers; ///< the echoed fields of each record
    std::vector<int> codes;             ///< RESULT of each record so far
    std::vector<int> entry_of;          ///< per record: its index in entries, or -1
    std::vector<registration_entry> entries;
};

/// Records one request may hold unless configured otherwise: a client sends
/// a couple, an offline site file some hundreds.
inline constexpr std::size_t default_max_records = 1000;

class request_handler {
public:
    /// The three parts must outlive the handler. `now` gives the time used for
    /// RegDate (the current time by default). A request of more than
    /// `max_records` records is refused before any of them is read.
    request_handler(const catalogue& products, serial_store& store, const signing_key& key,
                    std::function<std::time_t()> now = {}, std::size_t max_records = default_max_records);

    /// Both steps with the store in between, on the calling thread. Never
    /// throws for any body: whatever cannot be read is answered with a batch
    /// RESULT of 30.
    handler_result handle(std::string_view body) const;
    std::size_t max_records() const { return max_records_; }

    /// The first step; never throws for any body. An offline request file
    /// (header, blank line, body) is read as the body it carries.
    prepared_batch prepare(std::string_view body) const;
    /// The last step, with the serials the store gave for `batch.entries`.
    handler_result finish(const prepared_batch& batch, const serial_results& serials) const;
    /// The last step after asking the store on the calling thread.
    handler_result finish_now(const prepared_batch& batch) const;

    /// False while the database cannot be reached.
    bool store_reachable() const { return store_.reachable(); }

private:
    prepared_batch prepare_batch(std::string_view body) const;

    const catalogue& products_;
    serial_store& store_;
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
