// Requests: completing a record with its host's identity, deciding what a
// run does with each application, and the batch exchange with the server.
// Runs on the thread that runs the registration.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <cstring>
#include <string>

#include "kellicextreg/kel_ip_address.h"
#include "kellicextreg/lic_http_client.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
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

// An application without a valid version cannot be handled; one that holds
// its registration data and wants no other purpose needs nothing; every
// other one asks the server for the purpose it wants. A pending upgrade
// becomes the purpose requested: the server registers the purpose a
// request names.
int kel_lic_reg_mgr::register_application(lic_info_coll& record)
{
    std::string version;
    if (lic_info_get_string(record, "KelVersion", version) == 0 || !kel::manager::valid_version(version.c_str()))
        return 0;
    if (!kel::manager::needs_registration(record))
        return 1;
    const int wanted = get_requested_purpose(record);
    if (wanted != get_purpose(record))
        set_requested_purpose(record, wanted);
    return add_reg_key_request(record, wanted);
}

int kel_lic_reg_mgr::add_reg_key_request(lic_info_coll& record, int)
{
    lic_info_coll request(record);
    lic_info_put_integer(request, "RESULT", KEL_LIC_REG_FAILED);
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
        send_and_process_request_bucket(bucket);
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
        process_license_keys_bucket(returned);
        for (int i = 0, n = returned.get_count(); i < n; ++i)
            if (lic_info* entry = returned.get(i); entry != nullptr && entry->get_type() == lic_type_collection)
                drop_unstored_registration_data(entry->get_coll());
        routed = returned;
    } else {
        routed = bucket;
        set_all_results(routed, "RESULT", code);
    }

    for (int i = 0, n = routed.get_count(); i < n; ++i) {
        lic_info* entry = routed.get(i);
        if (entry == nullptr || entry->get_type() != lic_type_collection)
            continue;
        lic_info_coll& record = entry->get_coll();
        set_final_status(record);
        int gui_index = -1;
        if (get_gui_index(record, gui_index) != 0 && gui_index != -1) {
            if (lic_info* app = applications.get(gui_index); app != nullptr) {
                lic_info_coll& application = app->get_coll();
                lic_info_array reply_fields;
                kel::manager::build_reply_fields(application, reply_fields);
                copy_fields(record, application, reply_fields);
                copy_fields(record, application, status_fields);
            }
        }
        int reg_index = -1;
        if (lic_info_get_integer(record, "REGINDEX", reg_index) != 0 && reg_index != -1)
            if (lic_info* queued = key_requests.get(reg_index); queued != nullptr)
                copy_fields(record, queued->get_coll(), status_fields);
    }
    if (routed.get_count() > 0)
        notifyListenerWithApplicationsUpdate(routed);
    return usable ? 1 : 0;
}
