// Requests: completing a record with its host's identity, deciding what a
// run does with each application, and the batch exchange with the server.
// Runs on the thread that runs the registration.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kellicextreg/kel_ip_address.h"
#include "kellicextreg/lic_error.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "manager/reply_matching.h"
#include "util/vorn_runtime.h"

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

// A returned record that failed here (not stored, not read back equal, not
// signed by the server) keeps no registration data: copied into the
// application they would show it as registered and a later run of the same
// manager would skip it.
void drop_unstored_registration_data(lic_info_coll& record)
{
    int result = KEL_LIC_REG_OK;
    if (lic_info_get_integer(record, "RESULT", result) == 0 || result == KEL_LIC_REG_OK)
        return;
    using namespace kel::manager;
    if (record.find(reg_serial_field) == nullptr && record.find(reg_date_field) == nullptr &&
        record.find(reg_key_field) == nullptr)
        return;
    lic_info_coll kept;
    for (int i = 0, n = record.get_count(); i < n; ++i) {
        const lic_info* member = record.get(i);
        const char* name = member->get_name();
        if (std::strcmp(name, reg_serial_field) != 0 && std::strcmp(name, reg_date_field) != 0 &&
            std::strcmp(name, reg_key_field) != 0)
            kept.add(*member);
    }
    record = kept;
}

} // namespace

int kel_lic_reg_mgr::add_machine_input(kel_lic_host_mgr& host, lic_info_coll& record)
{
    KELUString name;
    if (get_hostname(record, name) == 0) {
        if (record.find("HOSTNAME") == nullptr)
            record.add_wstring("HOSTNAME", u"localhost");
        name = KELUString("localhost");
    }
    if (name.equals(KELUString("localhost")) != 0) {
        KELUString full_name;
        if (host.get_dns_full_hostname(full_name) != 0 && full_name.length() > 0)
            lic_info_put_wstring(record, "HOSTNAME", full_name.wide());
    }

    lic_info_array mac_fields;
    kel::manager::build_mac_fields(record, mac_fields);
    if (has_fields(record, mac_fields) == 0) {
        kel_mac_address address;
        kel_lic_mac_type type = KEL_LIC_MAC_NONE;
        host.get_mac_address(address, type);
        std::string text;
        address.to_string(text);
        lic_info_put_string(record, "MACAddress", text.c_str());
        if (lic_info_array_has_string(mac_fields, "MACType") != 0)
            lic_info_put_integer(record, "MACType", type);
    }

    if (record.find("IPAddress") != nullptr)
        return 1;
    kel_ip_address address;
    if (host.get_ip_address(address) == 0)
        return 0;
    KELUString text;
    address.to_string(text);
    record.add_string("IPAddress", text.narrow());
    return 1;
}

// An application without a valid version, or listed with an identity that
// is not its host's, cannot be handled; one that holds registration data
// issued for the purpose it asks for needs nothing; every other one asks the
// server for that purpose. The application keeps the purpose of the data it
// holds until new data are stored and read back.
int kel_lic_reg_mgr::register_application(lic_info_coll& record)
{
    std::string version;
    if (lic_info_get_string(record, "KelVersion", version) == 0 || !kel::manager::valid_version(version.c_str()))
        return 0;
    if (record.find(kel::manager::record_error_field) != nullptr)
        return 0;
    if (!kel::manager::needs_registration(record))
        return 1;
    return add_reg_key_request(record, get_requested_purpose(record));
}

int kel_lic_reg_mgr::add_reg_key_request(lic_info_coll& record, int purpose)
{
    lic_info_coll request(record);
    lic_info_put_integer(request, "RESULT", KEL_LIC_REG_FAILED);
    // The server registers the purpose a request names.
    if (purpose != KEL_LIC_PURPOSE_NONE)
        set_requested_purpose(request, purpose);
    key_requests.add(request);
    return 1;
}

int kel_lic_reg_mgr::process_key_requests()
{
    const int count = key_requests.get_count();
    for (int first = 0; first < count; first += batch_size) {
        if (stop_requested)
            return 1;
        lic_info_array bucket;
        for (int i = first; i < first + batch_size && i < count; ++i) {
            lic_info* entry = key_requests.get(i);
            if (entry == nullptr)
                continue;
            lic_info_coll& request = entry->get_coll();
            lic_info_put_integer(request, "REGINDEX", i);
            lic_info_array required;
            kel::manager::build_request_fields(request, required);
            if (has_fields(request, required) == 0) {
                int current = KEL_LIC_REG_FAILED;
                if (get_request_result(request, current) == 0 || current == KEL_LIC_REG_FAILED)
                    set_request_result(request, KEL_LIC_REG_INCOMPLETE_REQUEST);
            }
            bucket.add(request);
        }
        // A record the model refuses fails its batch, never the run: the
        // requests stay pending and are reported as failed.
        try {
            send_and_process_request_bucket(bucket);
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stderr, "Batch of requests %d to %d failed with record error %d\n", first,
                         std::min(first + batch_size, count) - 1, e.get_code());
        }
    }
    return 1;
}

int kel_lic_reg_mgr::send_and_process_request_bucket(lic_info_array& bucket)
{
    lic_info_coll request;
    request.add_array("Data", bucket);
    lic_info_coll reply;
    bool received = false;

    if (network_access == 0 || force_access_denied) {
        vorn_fprintf(stdout, "Internet access not authorized\n");
        int current = KEL_LIC_REG_FAILED;
        if (get_request_result(reply, current) == 0 || current == KEL_LIC_REG_FAILED)
            set_request_result(reply, KEL_LIC_REG_ACCESS_DENIED);
    } else {
        lic_http_client client;
        received = client.request(request, reply) != 0;
    }
    if (force_connect_error) {
        received = false;
        reply.clear();
    }
    if (force_corrupt_data) {
        set_request_result(reply, KEL_LIC_REG_CORRUPT_DATA);
        lic_info_put_coll(reply, "Data", lic_info_coll());
    }

    int code = KEL_LIC_REG_OK;
    get_request_result(reply, code);
    lic_info_array returned;
    bool usable = false;
    if (received && lic_info_get_array(reply, "Data", returned) != 0) {
        usable = true;
    } else if (code == KEL_LIC_REG_OK) {
        code = KEL_LIC_REG_CONNECT_ERROR;
    }

    lic_info_array routed;
    if (usable && code == KEL_LIC_REG_OK) {
        routed = process_returned_records(returned, bucket);
    } else {
        routed = bucket;
        set_all_results(routed, "RESULT", code);
    }

    for (int i = 0, n = routed.get_count(); i < n; ++i) {
        lic_info* entry = routed.get(i);
        if (entry != nullptr && entry->get_type() == lic_type_collection)
            route_result(entry->get_coll());
    }
    if (routed.get_count() > 0)
        notifyListenerWithApplicationsUpdate(routed);
    return usable ? 1 : 0;
}

// Each returned record must name a request of this batch (REGINDEX) and
// answer it; one that does not is never stored, and a request left without
// an answer fails: the server's word alone never makes a registration.
lic_info_array kel_lic_reg_mgr::process_returned_records(lic_info_array& returned, const lic_info_array& bucket)
{
    const int asked = bucket.get_count();
    std::vector<bool> answered(static_cast<std::size_t>(asked), false);
    auto request_at = [&](int reg_index) {
        for (int b = 0; b < asked; ++b) {
            int index = -1;
            if (lic_info_get_integer(bucket.get_coll(b), "REGINDEX", index) != 0 && index == reg_index)
                return b;
        }
        return -1;
    };
    auto failed_request = [&](int b) {
        lic_info_coll failed(bucket.get_coll(b));
        set_request_result(failed, KEL_LIC_REG_INCOMPLETE_DATA);
        return failed;
    };

    lic_info_array routed;
    for (int i = 0, n = returned.get_count(); i < n; ++i) {
        lic_info* entry = returned.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection)
            continue;
        lic_info_coll& record = entry->get_coll();
        int reg_index = -1;
        lic_info_get_integer(record, "REGINDEX", reg_index);
        const int b = request_at(reg_index);
        if (b < 0 || answered[static_cast<std::size_t>(b)]) {
            vorn_fprintf(stderr, "Returned record ignored: REGINDEX %d names no unanswered request of its batch\n",
                         reg_index);
            continue;
        }
        answered[static_cast<std::size_t>(b)] = true;
        if (const char* field = kel::manager::identity_mismatch(record, bucket.get_coll(b))) {
            vorn_fprintf(stderr, "Returned record for request %d refused: its %s differs from the request\n", reg_index,
                         field);
            routed.add(failed_request(b));
            continue;
        }
        try {
            process_license_key(record);
        } catch (const KL::lic_error& e) {
            vorn_fprintf(stdout, "Error adding registration info into the registry.\n");
            vorn_fprintf(stderr, "Storing the registration of request %d failed with record error %d\n", reg_index,
                         e.get_code());
            add_request_result(record, KEL_LIC_REG_REGISTRY_WRITE_ERROR);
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

// Copies a routed record's outcome into its application and its request.
// The application takes new registration data, and the purpose they were
// issued for, only when they were stored and read back; its status shows
// what it holds, followed by the error text.
void kel_lic_reg_mgr::route_result(lic_info_coll& record)
{
    int code = KEL_LIC_REG_FAILED;
    get_request_result(record, code);
    lic_info_coll* application = nullptr;
    int gui_index = -1;
    if (get_gui_index(record, gui_index) != 0 && gui_index != -1)
        if (lic_info* app = applications.get(gui_index); app != nullptr && app->get_type() == lic_type_collection)
            application = &app->get_coll();
    try {
        if (application != nullptr) {
            lic_info_array reply_fields;
            kel::manager::build_reply_fields(*application, reply_fields);
            copy_fields(record, *application, reply_fields);
            if (code == KEL_LIC_REG_OK) {
                lic_info_copy(record, *application, "ILKPurpose");
                if (application->find("PurposeUpgrade") != nullptr)
                    set_purpose_upgrade(*application, KEL_LIC_PURPOSE_NONE);
            }
            set_final_status(*application, record);
            copy_fields(record, *application, status_fields);
        } else {
            set_final_status(record, record);
        }
    } catch (const KL::lic_error& e) {
        // An application field of another type: the request still tells.
        vorn_fprintf(stderr, "Updating application %d failed with record error %d\n", gui_index, e.get_code());
    }
    int reg_index = -1;
    if (lic_info_get_integer(record, "REGINDEX", reg_index) != 0 && reg_index != -1)
        if (lic_info* queued = key_requests.get(reg_index); queued != nullptr)
            copy_fields(record, queued->get_coll(), status_fields);
}
