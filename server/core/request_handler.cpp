/*
 * Turns a registration request body into a reply body. prepare decodes the body and checks each
 * record's types, lengths and catalogue entry. Records that pass become registration_entry values,
 * and each record gets a code and the index of its entry, or -1. finish pairs the store's serials
 * with those entries, signs each registered record and encodes the reply. handle runs both through
 * finish_now; having them separate lets the store call happen between them. log_summary and
 * utc_day format the log line and the registration day.
 */
#include "core/request_handler.h"

#include "contract/registration_contract.h"
#include "core/catalogue.h"
#include "core/request_records.h"
#include "core/signing_key.h"
#include "transport/registration_body.h"
#include "transport/request_file.h"

#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_utf.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace kel::server {

namespace {

// The longest values a client can store, and host names.
constexpr std::size_t max_text_length = contract::stored_text_limit - 1;
constexpr std::size_t max_hostname_length = contract::max_hostname_bytes;

// Counts code units up to the terminator: bytes for narrow strings, UTF-16 units for wide ones.
// Any other type counts 0 and so always fits.
std::size_t text_length(const lic_info& field)
{
    if (field.get_type() == lic_type_string)
        return std::char_traits<char>::length(field.get_string());
    if (field.get_type() == lic_type_wstring)
        return std::char_traits<char16_t>::length(field.get_wstring());
    return 0;
}

// Checks every field, including ones the contract does not name; only the host name gets its own
// limit.
bool values_fit(const lic_info_coll& record)
{
    for (int i = 0; i < record.get_count(); ++i) {
        const lic_info& field = *record.get(i);
        const std::size_t limit =
            field.get_name_view() == contract::field::hostname ? max_hostname_length : max_text_length;
        if (text_length(field) > limit)
            return false;
    }
    return true;
}

// Null both when the field is missing and when its type differs, so callers treat both as corrupt
// data.
const lic_info* field_of_type(const lic_info_coll& record, const char* name, int type)
{
    const lic_info* field = record.find(name);
    return field && field->get_type() == type ? field : nullptr;
}

// A wide host name is stored as UTF-8; any other type counts as missing.
std::optional<std::string> hostname_utf8(const lic_info_coll& record)
{
    const lic_info* field = record.find(contract::field::hostname);
    if (!field)
        return std::nullopt;
    if (field->get_type() == lic_type_string)
        return std::string(field->get_string());
    if (field->get_type() == lic_type_wstring)
        return utf16_to_utf8_string(field->get_wstring());
    return std::nullopt;
}

// A reply holding only the result code, with no data array and no per-record results.
handler_result batch_failure(int code)
{
    lic_info_coll reply;
    reply.add_integer(contract::field::result, code);
    return {transport::encode_reply_body(reply), code, {}};
}

prepared_batch failed_batch(int code)
{
    prepared_batch batch;
    batch.failed = batch_failure(code);
    return batch;
}

} // namespace

request_handler::request_handler(const catalogue& products, serial_store& store, const signing_key& key,
                                 std::function<std::time_t()> now, std::size_t max_records)
    : products_(products), store_(store), key_(key), now_(std::move(now)), max_records_(max_records)
{
    // Without a clock given, the system time is used.
    if (!now_)
        now_ = [] { return std::time(nullptr); };
}

handler_result request_handler::handle(std::string_view body) const
{
    return finish_now(prepare(body));
}

handler_result request_handler::finish_now(const prepared_batch& batch) const
{
    // The store is not called when no record passed or the batch failed; finish then gets empty
    // serials.
    return finish(batch, batch.entries.empty() ? serial_results() : store_.register_all(batch.entries));
}

prepared_batch request_handler::prepare(std::string_view text) const
{
    // An offline site's request file is answered as the body it carries, so
    // that it can be posted as it stands.
    const std::string_view body = transport::request_body_of(text);
    // Checked on the body before decoding. A refusal sets too_many_records, so the log shows
    // records=too-many instead of counts.
    if (records_over_limit(body, max_records_)) {
        prepared_batch refused = failed_batch(result_corrupt_data);
        refused.failed->too_many_records = true;
        return refused;
    }
    // A model error anywhere in preparation fails the whole batch as corrupt data.
    try {
        return prepare_batch(body);
    } catch (const KL::lic_error&) {
        // A record the reader let through but the model refuses later on.
        return failed_batch(result_corrupt_data);
    }
}

prepared_batch request_handler::prepare_batch(std::string_view body) const
{
    const std::optional<lic_info_coll> request = transport::decode_request_body(body);
    if (!request)
        return failed_batch(result_corrupt_data);
    const lic_info* data = field_of_type(*request, contract::field::data, lic_type_array);
    if (!data)
        return failed_batch(result_corrupt_data);
    const lic_info_array& records = data->get_array();
    // An empty array is accepted whatever its element type and gives a reply with an empty data
    // array.
    if (records.get_count() > 0 && records.get_element_type() != lic_type_collection)
        return failed_batch(result_corrupt_data);

    // The clock is read once, so every record in a batch gets the same day.
    const std::string reg_date = utc_day(now_());
    prepared_batch batch;
    for (int i = 0; i < records.get_count(); ++i) {
        const lic_info_coll& record = records.get_coll(i);
        // Every record gets an answer, even a failing one, so answers, codes and entry_of stay the
        // same length and are indexed by record.
        lic_info_coll& answer = batch.answers.emplace_back();
        for (const char* name : contract::echoed_fields)
            if (const lic_info* field = record.find(name))
                answer.add(field);

        int code = result_registered;
        const lic_info* alki = field_of_type(record, contract::field::alki, lic_type_integer);
        const lic_info* version = field_of_type(record, contract::field::kel_version, lic_type_string);
        const lic_info* purpose = field_of_type(record, contract::field::purpose, lic_type_integer);
        const lic_info* mac = field_of_type(record, contract::field::mac_address, lic_type_string);
        const std::optional<std::string> hostname = hostname_utf8(record);
        if (!alki || !version || !purpose || !mac || !hostname || !values_fit(record))
            code = result_corrupt_data;
        // An unknown release still needs the fields of the oldest, then
        // fails on the catalogue.
        if (code == result_registered)
            for (const char* name : contract::request_fields(contract::version_level(version->get_string())))
                if (!record.find(name))
                    code = result_corrupt_data;

        if (code == result_registered) {
            // An unknown ALKI is reported before any version check; a known ALKI without this
            // version gives result_version_not_offered.
            const product* p = products_.find(alki->get_integer());
            if (!p)
                code = result_unknown_alki;
            else if (!p->versions.contains(std::string_view(version->get_string())))
                code = result_version_not_offered;
        }

        int entry = -1;
        if (code == result_registered) {
            // Indexes entries in the order they are sent to the store, which is also the order of
            // the serials finish receives.
            entry = static_cast<int>(batch.entries.size());
            batch.entries.push_back({{alki->get_integer(), version->get_string(), *hostname, mac->get_string()},
                                     purpose->get_integer(),
                                     reg_date});
        }
        batch.codes.push_back(code);
        batch.entry_of.push_back(entry);
    }
    return batch;
}

handler_result request_handler::finish(const prepared_batch& batch, const serial_results& serials) const
{
    // A failed batch is returned as prepared; the serials are not looked at.
    if (batch.failed)
        return *batch.failed;
    try {
        handler_result result;
        lic_info_array returned;
        for (std::size_t i = 0; i < batch.answers.size(); ++i) {
            lic_info_coll answer = batch.answers[i];
            int code = batch.codes[i];
            if (const int index = batch.entry_of[i]; index >= 0) {
                const registration_entry& entry = batch.entries[static_cast<std::size_t>(index)];
                const registration_key& key = entry.key;
                // A serials list shorter than the entries counts the missing ones as store
                // failures.
                const std::optional<int> serial = static_cast<std::size_t>(index) < serials.size()
                                                      ? serials[static_cast<std::size_t>(index)]
                                                      : std::nullopt;
                if (!serial) {
                    code = result_store_failed;
                } else {
                    const std::string reg_key =
                        key_.sign_base64(registration_message(key.alki, key.kel_version, key.hostname, key.mac_address,
                                                              entry.purpose, *serial, entry.reg_date));
                    // Without a signature the record carries no serial, date or key, only its
                    // failure code.
                    if (reg_key.empty()) {
                        code = result_signing_failed;
                    } else {
                        answer.add_integer(contract::field::reg_serial, *serial);
                        answer.add_string(contract::field::reg_date, entry.reg_date.c_str());
                        answer.add_string(contract::field::reg_key, reg_key.c_str());
                    }
                }
            }
            answer.add_integer(contract::field::result, code);
            returned.add(answer);
            result.results.push_back(code);
        }

        lic_info_coll reply;
        // The batch result is result_registered even when every record failed; the codes of each
        // record carry the outcome.
        reply.add_integer(contract::field::result, result_registered);
        reply.add_array(contract::field::data, returned);
        result.body = transport::encode_reply_body(reply);
        result.batch_result = result_registered;
        return result;
    } catch (const KL::lic_error&) {
        // A model error while building the reply turns the whole answer into corrupt data.
        return batch_failure(result_corrupt_data);
    }
}

// Up to 16 codes are listed one by one. Beyond that, the log shows a count per code followed by
// the indexes of records that were not registered. The loop allows nine entries, and the ninth
// prints "..." instead of an index, so 12 such records show 8 indexes and "...".
std::string log_summary(const handler_result& result)
{
    if (result.too_many_records)
        return "records=too-many";
    constexpr std::size_t listed_results = 16;
    constexpr std::size_t listed_indexes = 8;
    const std::vector<int>& results = result.results;
    std::string text =
        "records=" + std::to_string(results.size()) + " batch=" + std::to_string(result.batch_result) + " results=";
    if (results.empty())
        return text + '-';
    if (results.size() <= listed_results) {
        for (std::size_t i = 0; i < results.size(); ++i)
            text += (i == 0 ? "" : ",") + std::to_string(results[i]);
        return text;
    }
    std::map<int, std::size_t> per_code;
    for (const int code : results)
        ++per_code[code];
    bool first = true;
    for (const auto& [code, count] : per_code) {
        text += (first ? "" : ",") + std::to_string(code) + 'x' + std::to_string(count);
        first = false;
    }
    std::size_t listed = 0;
    for (std::size_t i = 0; i < results.size() && listed <= listed_indexes; ++i) {
        if (results[i] == result_registered)
            continue;
        text += listed == 0 ? " not-registered=" : ",";
        text += listed == listed_indexes ? "..." : std::to_string(i);
        ++listed;
    }
    return text;
}

// Formats the UTC calendar day with a four-digit year, so a time of 0 gives "1970/01/01".
std::string utc_day(std::time_t when)
{
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

} // namespace kel::server
