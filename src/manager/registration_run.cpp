#include "manager/registration_run.h"

#include "contract/registration_contract.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/application_status.h"
#include "manager/field_name_lists.h"
#include "manager/machine_identity.h"
#include "manager/reply_matching.h"
#include "util/vorn_runtime.h"

namespace kel::manager {

namespace {

// Requests per exchange with the server.
constexpr int batch_size = 2;

// Sets the Integer `name` on every record in order; stops at the first
// record that is missing or refuses the value.
void set_all_results(lic_info_array& records, const char* name, int value)
{
    for (int i = 0, n = records.get_count(); i < n; ++i) {
        lic_info* entry = records.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection ||
            lic_info_put_integer(entry->get_coll(), name, value) == 0)
            return;
    }
}

int result_of(const lic_info_coll& record, int missing = KEL_LIC_REG_FAILED)
{
    int code = missing;
    lic_info_get_integer(record, contract::field::result, code);
    return code;
}

// Sets RESULT only while the record holds none or the pending 1: a failure
// the server reported itself stays.
void add_local_result(lic_info_coll& record, int code)
{
    const int current = result_of(record);
    if (current == KEL_LIC_REG_FAILED || current == KEL_LIC_REG_OK)
        lic_info_put_integer(record, contract::field::result, code);
}

// A returned record that failed here (not stored, not read back equal, not
// signed by the server) keeps no registration data: copied into the
// application they would show it as registered and a later run of the same
// manager would skip it.
void drop_unstored_registration_data(lic_info_coll& record)
{
    if (result_of(record, KEL_LIC_REG_OK) == KEL_LIC_REG_OK || !has_any_registration_data(record))
        return;
    lic_info_coll kept;
    for (int i = 0, n = record.get_count(); i < n; ++i) {
        const lic_info* member = record.get(i);
        if (!is_registration_data_field(member->get_name()))
            kept.add(*member);
    }
    record = kept;
}

bool stop_set(const std::atomic<bool>* flag)
{
    return flag != nullptr && flag->load();
}

} // namespace

exchange_function http_exchange()
{
    return [](const lic_info_coll& request, lic_info_coll& reply) {
        lic_http_client client;
        return client.request(request, reply);
    };
}

registration_run::registration_run(run_services services, run_switches switches, run_lists lists,
                                   std::function<void(lic_info_array&)> on_update)
    : services_(std::move(services)), switches_(switches), lists_(lists), on_update_(std::move(on_update)),
      status_fields_(name_list({"Status", contract::field::result})),
      report_fields_(
          name_list({contract::field::application, contract::field::alki, contract::field::kel_version,
                     contract::field::hostname, contract::field::purpose, "Status", contract::field::result}))
{
    if (!services_.hosts)
        services_.hosts = make_host;
    if (!services_.exchange)
        services_.exchange = http_exchange();
}

bool registration_run::is_local(const KELUString& name) const
{
    return !switches_.network_hosts || names_this_machine(name);
}

kel_lic_host_mgr& registration_run::host_of(const KELUString& name)
{
    // Known names first: telling whether a name is this machine asks the
    // system, too much to do for every returned record.
    const KELUString key = name.to_lower();
    for (auto& [known, host] : hosts_)
        if (known.equals(key) != 0)
            return host;
    // Every name of the local machine is one host; facade copies share it.
    const bool local = is_local(name);
    if (local && local_host_)
        hosts_.emplace_back(key, *local_host_);
    else
        hosts_.emplace_back(key, services_.hosts(name, local ? 1 : 0));
    if (local && !local_host_)
        local_host_ = hosts_.back().second;
    return hosts_.back().second;
}

run_outcome registration_run::run()
{
    lists_.key_requests.clear();
    lists_.registration_errors.clear();
    for (int i = 0, n = lists_.applications.get_count(); i < n; ++i) {
        lic_info* entry = lists_.applications.get(i);
        if (entry == nullptr || i >= lists_.selection.get_count() || lists_.selection.get_logical(i) == 0)
            continue;
        lic_info_coll& record = entry->get_coll();
        // One application the model refuses fails alone; the others run.
        try {
            lic_info_put_integer(record, contract::field::gui_index, i);
            if (!register_application(record)) {
                outcome_.success = false;
                report_unsendable(record);
            }
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stderr, "Application %d not sent: record error %d\n", i, e.get_code());
            outcome_.success = false;
            lists_.registration_errors.add(record);
        }
    }
    process_key_requests();
    if (!report_failures())
        outcome_.success = false;
    outcome_.stopped = stop_set(switches_.stop);
    return outcome_;
}

// An application without a valid version, or listed with an identity that
// is not its host's, cannot be handled; one that holds registration data
// issued for the purpose it asks for needs nothing; every other one asks the
// server for that purpose. The application keeps the purpose of the data it
// holds until new data are stored and read back.
bool registration_run::register_application(lic_info_coll& record)
{
    std::string version;
    if (lic_info_get_string(record, contract::field::kel_version, version) == 0 || !valid_version(version.c_str()))
        return false;
    if (record.find(record_error_field) != nullptr)
        return false;
    if (needs_registration(record))
        queue_request(record, requested_purpose(record));
    return true;
}

void registration_run::queue_request(const lic_info_coll& record, int purpose)
{
    lic_info_coll request(record);
    lic_info_put_integer(request, contract::field::result, KEL_LIC_REG_FAILED);
    // The server registers the purpose a request names.
    if (purpose != KEL_LIC_PURPOSE_NONE)
        lic_info_put_integer(request, contract::field::purpose, purpose);
    lists_.key_requests.add(request);
}

// A stored record that cannot be sent as it stands fails the run like a
// refused request: it is reported and lands in the error report.
void registration_run::report_unsendable(const lic_info_coll& record)
{
    if (record.find(record_error_field) == nullptr)
        return;
    vorn_fprintf(stdout, "Registration failed\n");
    dump_fields(record, report_fields_, "- ", stdout);
    outcome_.last_result = result_of(record);
    lists_.registration_errors.add(record);
}

lic_info_array registration_run::build_batch(lic_info_array& requests, int first)
{
    lic_info_array batch;
    for (int i = first, count = requests.get_count(); i < first + batch_size && i < count; ++i) {
        lic_info* entry = requests.get(i);
        if (entry == nullptr)
            continue;
        lic_info_coll& request = entry->get_coll();
        lic_info_put_integer(request, contract::field::reg_index, i);
        lic_info_array required;
        build_request_fields(request, required);
        if (has_fields(request, required) == 0 && result_of(request) == KEL_LIC_REG_FAILED)
            lic_info_put_integer(request, contract::field::result, KEL_LIC_REG_INCOMPLETE_REQUEST);
        batch.add(request);
    }
    return batch;
}

lic_info_array registration_run::preview() const
{
    lic_info_array applications = lists_.applications;
    lic_info_array requests;
    lic_info_array errors;
    registration_run planned(services_, switches_, {applications, lists_.selection, requests, errors}, {});
    for (int i = 0, n = applications.get_count(); i < n; ++i) {
        if (i >= lists_.selection.get_count() || lists_.selection.get_logical(i) == 0)
            continue;
        lic_info_coll& record = applications.get_coll(i);
        lic_info_put_integer(record, contract::field::gui_index, i);
        planned.register_application(record);
    }
    lic_info_array batches;
    for (int first = 0; first < requests.get_count(); first += batch_size) {
        lic_info_coll request;
        request.add_array(contract::field::data, build_batch(requests, first));
        batches.add(request);
    }
    return batches;
}

void registration_run::process_key_requests()
{
    lic_info_array& requests = lists_.key_requests;
    const int count = requests.get_count();
    for (int first = 0; first < count; first += batch_size) {
        if (stop_set(switches_.stop))
            return;
        lic_info_array batch = build_batch(requests, first);
        // A record the model refuses fails its batch, never the run: the
        // requests stay pending and are reported as failed.
        try {
            send_and_process_batch(batch);
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stderr, "Batch of requests %d to %d failed with record error %d\n", first,
                         std::min(first + batch_size, count) - 1, e.get_code());
        }
    }
}

void registration_run::send_and_process_batch(lic_info_array& batch)
{
    lic_info_coll request;
    request.add_array(contract::field::data, batch);
    lic_info_coll reply;
    bool received = false;

    if ((switches_.network_access != nullptr && switches_.network_access->load() == 0) ||
        stop_set(switches_.force_access_denied)) {
        vorn_fprintf(stdout, "Internet access not authorized\n");
        lic_info_put_integer(reply, contract::field::result, KEL_LIC_REG_ACCESS_DENIED);
    } else {
        received = services_.exchange(request, reply) != 0;
    }
    if (stop_set(switches_.force_connect_error)) {
        received = false;
        reply.clear();
    }
    if (stop_set(switches_.force_corrupt_data)) {
        lic_info_put_integer(reply, contract::field::result, KEL_LIC_REG_CORRUPT_DATA);
        lic_info_put_coll(reply, contract::field::data, lic_info_coll());
    }

    int code = result_of(reply, KEL_LIC_REG_OK);
    lic_info_array returned;
    const bool usable = received && lic_info_get_array(reply, contract::field::data, returned) != 0;
    if (!usable && code == KEL_LIC_REG_OK)
        code = KEL_LIC_REG_CONNECT_ERROR;

    lic_info_array routed;
    if (usable && code == KEL_LIC_REG_OK) {
        routed = process_returned_records(returned, batch);
    } else {
        routed = batch;
        set_all_results(routed, contract::field::result, code);
    }
    for (int i = 0, n = routed.get_count(); i < n; ++i)
        if (lic_info* entry = routed.get(i); entry != nullptr && entry->get_type() == lic_type_collection)
            route_result(entry->get_coll());
    if (routed.get_count() > 0 && on_update_)
        on_update_(routed);
}

// Each returned record must name a request of this batch (REGINDEX) and
// answer it; one that does not is never stored, and a request left without
// an answer fails: the server's word alone never makes a registration.
lic_info_array registration_run::process_returned_records(lic_info_array& returned, const lic_info_array& batch)
{
    const int asked = batch.get_count();
    std::vector<bool> answered(static_cast<std::size_t>(asked), false);
    auto request_at = [&](int reg_index) {
        for (int b = 0; b < asked; ++b) {
            int index = -1;
            if (lic_info_get_integer(batch.get_coll(b), contract::field::reg_index, index) != 0 && index == reg_index)
                return b;
        }
        return -1;
    };
    auto failed_request = [&](int b) {
        lic_info_coll failed(batch.get_coll(b));
        lic_info_put_integer(failed, contract::field::result, KEL_LIC_REG_INCOMPLETE_DATA);
        return failed;
    };

    lic_info_array routed;
    for (int i = 0, n = returned.get_count(); i < n; ++i) {
        lic_info* entry = returned.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection)
            continue;
        lic_info_coll& record = entry->get_coll();
        int reg_index = -1;
        lic_info_get_integer(record, contract::field::reg_index, reg_index);
        const int b = request_at(reg_index);
        if (b < 0 || answered[static_cast<std::size_t>(b)]) {
            vorn_fprintf(stderr, "Returned record ignored: REGINDEX %d names no unanswered request of its batch\n",
                         reg_index);
            continue;
        }
        answered[static_cast<std::size_t>(b)] = true;
        if (const char* field = identity_mismatch(record, batch.get_coll(b))) {
            vorn_fprintf(stderr, "Returned record for request %d refused: its %s differs from the request\n", reg_index,
                         field);
            routed.add(failed_request(b));
            continue;
        }
        try {
            store_returned_record(record);
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stdout, "Error adding registration info into the registry.\n");
            vorn_fprintf(stderr, "Storing the registration of request %d failed with record error %d\n", reg_index,
                         e.get_code());
            add_local_result(record, KEL_LIC_REG_REGISTRY_WRITE_ERROR);
        }
        drop_unstored_registration_data(record);
        routed.add(record);
    }
    for (int b = 0; b < asked; ++b) {
        if (answered[static_cast<std::size_t>(b)])
            continue;
        vorn_fprintf(stdout, "Incomplete data received from server\n");
        routed.add(failed_request(b));
    }
    return routed;
}

// Stores a returned record's registration data on its request's host and
// reads them back: true when they are there, equal.
bool registration_run::store_returned_record(lic_info_coll& record)
{
    lic_info_array reply_fields;
    build_reply_fields(record, reply_fields);
    if (has_fields(record, reply_fields) == 0) {
        vorn_fprintf(stdout, "Incomplete data received from server\n");
        add_local_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return false;
    }
    // A record the server failed holds nothing to keep, whatever it carries.
    if (const int code = result_of(record); code != KEL_LIC_REG_OK && code != KEL_LIC_REG_FAILED)
        return false;
    // The server signs the MAC address it was sent; the returned record
    // names its request, whose host is the one written.
    const lic_info_coll* request = nullptr;
    int reg_index = -1;
    if (lic_info_get_integer(record, contract::field::reg_index, reg_index) != 0)
        if (const lic_info* queued = lists_.key_requests.get(reg_index); queued != nullptr)
            request = &queued->get_coll();
    lic_info_coll signed_fields(record);
    if (signed_fields.find(contract::field::mac_address) == nullptr && request != nullptr)
        lic_info_copy(*request, signed_fields, contract::field::mac_address);
    if (!key_check_)
        key_check_ = std::make_unique<const server_key_check>();
    if (!key_check_->accepts(signed_fields)) {
        vorn_fprintf(stdout, "Registration data not signed by the registration server\n");
        add_local_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return false;
    }

    int alki = 0;
    lic_info_array stored_fields;
    if (lic_info_get_integer(record, contract::field::alki, alki) == 0 || !build_stored_fields(record, stored_fields))
        return false;
    lic_info_coll written;
    if (copy_fields(record, written, stored_fields) == 0)
        return false;

    KELUString name = host_name_of(request != nullptr ? *request : record);
    if (name.length() == 0)
        name = KELUString("localhost");
    kel_lic_host_mgr& host = host_of(name);
    int code = KEL_LIC_REG_OK;
    if (host.add_application_lic_info(alki, written) == 0) {
        vorn_fprintf(stdout, "Error adding registration info into the registry.\n");
        code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
    }
    lic_info_array read_back;
    if (host.get_application_lic_info(alki, read_back) == 0 || read_back.get_count() != 1) {
        vorn_fprintf(stdout, "Error reading registration info back from the registry.\n");
        code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
    } else if (same_fields(written, read_back.get_coll(0), stored_fields) != 0) {
        vorn_fprintf(stdout, "Registration information stored in the registry.\n");
    } else {
        vorn_fprintf(stdout, "Registration information missing in the registry.\n");
        code = KEL_LIC_REG_REGISTRY_WRITE_ERROR;
    }
    add_local_result(record, code);
    return code == KEL_LIC_REG_OK;
}

// Copies a routed record's outcome into its application and its request.
// The application takes new registration data, and the purpose they were
// issued for, only when they were stored and read back; its status shows
// what it holds, followed by the error text.
void registration_run::route_result(lic_info_coll& record)
{
    const int code = result_of(record);
    lic_info_coll* application = nullptr;
    int gui_index = -1;
    if (lic_info_get_integer(record, contract::field::gui_index, gui_index) != 0 && gui_index != -1)
        if (lic_info* app = lists_.applications.get(gui_index);
            app != nullptr && app->get_type() == lic_type_collection)
            application = &app->get_coll();
    try {
        if (application != nullptr) {
            lic_info_array reply_fields;
            build_reply_fields(*application, reply_fields);
            copy_fields(record, *application, reply_fields);
            if (code == KEL_LIC_REG_OK) {
                lic_info_copy(record, *application, contract::field::purpose);
                if (application->find(contract::field::purpose_upgrade) != nullptr)
                    lic_info_put_integer(*application, contract::field::purpose_upgrade, KEL_LIC_PURPOSE_NONE);
            }
            set_final_status(*application, record);
            copy_fields(record, *application, status_fields_);
        } else {
            set_final_status(record, record);
        }
    } catch (const KL::lic_error& e) {
        // An application field of another type: the request still tells.
        vorn_fprintf(stderr, "Updating application %d failed with record error %d\n", gui_index, e.get_code());
    }
    int reg_index = -1;
    if (lic_info_get_integer(record, contract::field::reg_index, reg_index) != 0 && reg_index != -1)
        if (lic_info* queued = lists_.key_requests.get(reg_index); queued != nullptr)
            copy_fields(record, queued->get_coll(), status_fields_);
}

bool registration_run::report_failures()
{
    bool ok = true;
    for (int i = 0, n = lists_.key_requests.get_count(); i < n; ++i) {
        lic_info* entry = lists_.key_requests.get(i);
        if (entry == nullptr)
            continue;
        const lic_info_coll& request = entry->get_coll();
        const int code = result_of(request);
        if (code == KEL_LIC_REG_OK)
            continue;
        vorn_fprintf(stdout, "Registration failed\n");
        dump_fields(request, report_fields_, "- ", stdout);
        outcome_.last_result = code;
        ok = false;
        lists_.registration_errors.add(request);
    }
    return ok;
}

} // namespace kel::manager
