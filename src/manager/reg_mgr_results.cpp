// What a run leaves behind: returned data stored in the hosts' stores and
// read back, result codes and status texts, the failure report and the
// error report file. Runs on the thread that runs the registration.
#include "kellicextreg/kel_lic_reg_mgr.h"

#include <cstdio>
#include <memory>
#include <string>

#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_info_stream.h"
#include "manager/field_name_lists.h"
#include "manager/reg_key_check.h"
#include "util/vorn_runtime.h"

namespace {

// Catalogue message of each result code that has one.
int message_id(int code)
{
    // Maps a result code to its catalogue message id; any code not listed gives 0, which
    // get_result_message reads as having no message and answers with a formatted "Error N" text
    // instead.
    switch (code) {
    case KEL_LIC_REG_FAILED:
        return 117;
    case KEL_LIC_REG_NODE_NOT_FOUND:
        return 118;
    case KEL_LIC_REG_REGISTRY_READ_ERROR:
        return 120;
    case KEL_LIC_REG_REGISTRY_WRITE_ERROR:
        return 121;
    case KEL_LIC_REG_CONNECT_ERROR:
        return 122;
    case KEL_LIC_REG_INCOMPLETE_DATA:
        return 123;
    case KEL_LIC_REG_INVALID_VERSION:
        return 181;
    case KEL_LIC_REG_CORRUPT_DATA:
        return 200;
    case KEL_LIC_REG_GILT_FAILED:
        return 201;
    case KEL_LIC_REG_GILF_FAILED:
        return 202;
    case KEL_LIC_REG_SART_FAILED:
        return 203;
    case KEL_LIC_REG_SARF_FAILED:
        return 204;
    case KEL_LIC_REG_INVALID_ALKI:
        return 205;
    case KEL_LIC_REG_VERSION_MISMATCH:
        return 125;
    case KEL_LIC_REG_ACCESS_DENIED:
        return 124;
    default:
        return 0;
    }
}

// Catalogue messages naming the purposes 0 to 2.
constexpr int first_purpose_message = 100;

// "Registered" or "Not registered", with the purpose name in parentheses.
KELUString state_text(const lic_info_coll& record)
{
    // Whether the text says registered depends only on the registration data the record holds,
    // never on its RESULT. The purpose name is appended only for ILKPurpose 0 to 2 whose catalogue
    // lookup succeeds; purpose 1, for example, looks up message 101.
    KELUString text(kel::manager::has_registration_data(record) ? "Registered" : "Not registered");
    int purpose = -1;
    KELUString purpose_name;
    if (lic_info_get_integer(record, "ILKPurpose", purpose) != 0 && purpose >= 0 && purpose <= 2 &&
        lic_message_catalogue::get_message(first_purpose_message + purpose, purpose_name) != 0)
        text = text + KELUString(" (") + purpose_name + KELUString(")");
    return text;
}

// A record the server answered with 0 (or left pending) takes the local
// verdict; a failure the server reported itself stays.
bool takes_local_result(const lic_info_coll& record)
{
    // A missing RESULT counts as pending, so records without one, or at FAILED or OK, may take a
    // local code; any other code is a failure the server set and stays.
    int current = KEL_LIC_REG_FAILED;
    return lic_info_get_integer(record, "RESULT", current) == 0 || current == KEL_LIC_REG_FAILED ||
           current == KEL_LIC_REG_OK;
}

// Deleter for std::unique_ptr, so the report file is closed on every return path of
// save_err_report_file.
struct file_close {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

int kel_lic_reg_mgr::get_result_message(int code, KELUString& out)
{
    // OK has no message: the call returns 1 and leaves out untouched, so a caller that passes an
    // empty string gets an empty text.
    if (code == KEL_LIC_REG_OK)
        return 1;
    if (const int id = message_id(code); id != 0 && lic_message_catalogue::get_message(id, out) != 0)
        return 1;
    // Used when a code has no catalogue id or the lookup fails; code 42 gives "Error 42", and the
    // 0 tells the caller the text did not come from the catalogue.
    out = KELUString(1024, "Error %d", code);
    return 0;
}

int kel_lic_reg_mgr::get_reg_result_msg(kel_lic_reg_result code, KELUString& out) const
{
    return get_result_message(code, out);
}

void kel_lic_reg_mgr::set_request_result(lic_info_coll& record, int code)
{
    lic_info_put_integer(record, "RESULT", code);
}

// Guards a server-reported failure: a record already at, say, CONNECT_ERROR keeps it, while one at
// OK, FAILED or without RESULT takes code.
void kel_lic_reg_mgr::add_request_result(lic_info_coll& record, int code)
{
    if (takes_local_result(record))
        set_request_result(record, code);
}

int kel_lic_reg_mgr::get_request_result(const lic_info_coll& record, int& code)
{
    return lic_info_get_integer(record, "RESULT", code);
}

int kel_lic_reg_mgr::set_initial_status(lic_info_coll& record)
{
    int code = KEL_LIC_REG_OK;
    KELUString text;
    // A record listed with a non-OK RESULT, such as INVALID_VERSION set by add_application, shows
    // only that error's message; otherwise it shows what it holds.
    if (get_request_result(record, code) != 0 && code != KEL_LIC_REG_OK)
        get_reg_result_msg(static_cast<kel_lic_reg_result>(code), text);
    else
        text = state_text(record);
    record.add_wstring("Status", text.wide());
    return 0;
}

int kel_lic_reg_mgr::set_final_status(const lic_info_coll& held, lic_info_coll& record)
{
    // held and record may be one collection, as route_result passes when no application matches.
    // The state comes from held and the error from record; a missing RESULT defaults to FAILED, so
    // an unanswered record shows the held state, a space, then the FAILED message.
    KELUString text = state_text(held);
    int code = KEL_LIC_REG_FAILED;
    get_request_result(record, code);
    KELUString message;
    if (code != KEL_LIC_REG_OK) {
        get_reg_result_msg(static_cast<kel_lic_reg_result>(code), message);
        if (message.length() > 0)
            text = text + KELUString(" ") + message;
    }
    lic_info_put_wstring(record, "Status", text.wide());
    return 0;
}

int kel_lic_reg_mgr::process_license_keys_bucket(lic_info_array& returned)
{
    // Each entry's own success is not checked; the batch always returns 1.
    for (int i = 0, n = returned.get_count(); i < n; ++i)
        if (lic_info* entry = returned.get(i); entry != nullptr && entry->get_type() == lic_type_collection)
            process_license_key(entry->get_coll());
    return 1;
}

int kel_lic_reg_mgr::process_license_key(lic_info_coll& record)
{
    lic_info_array reply_fields;
    kel::manager::build_reply_fields(record, reply_fields);
    // Missing reply fields make the record incomplete unless the server already set its own
    // failure code.
    if (has_fields(record, reply_fields) == 0) {
        vorn_fprintf(stdout, "Incomplete data received from server\n");
        if (takes_local_result(record))
            set_request_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return 0;
    }
    // A record the server failed holds nothing to keep, whatever it carries.
    int server_code = KEL_LIC_REG_FAILED;
    // A server failure code is returned as is, with no RESULT change and nothing written.
    if (get_request_result(record, server_code) != 0 && server_code != KEL_LIC_REG_OK &&
        server_code != KEL_LIC_REG_FAILED)
        return 0;
    // The server signs the MAC address it was sent; the returned record
    // names its request, whose host is the one written.
    const lic_info_coll* request = nullptr;
    int reg_index = -1;
    // REGINDEX finds the queued request, whose MACAddress completes the signed fields and whose
    // HOSTNAME picks the store written.
    if (lic_info_get_integer(record, "REGINDEX", reg_index) != 0)
        if (const lic_info* queued = key_requests.get(reg_index); queued != nullptr)
            request = &queued->get_coll();
    // The check works on a copy, so the request's MACAddress is never added to the returned
    // record.
    lic_info_coll signed_fields(record);
    if (signed_fields.find("MACAddress") == nullptr && request != nullptr)
        lic_info_copy(*request, signed_fields, "MACAddress");
    // Built on first use and kept in run_key_check, so later records in the same run reuse one
    // check.
    if (!run_key_check)
        run_key_check = std::make_shared<const kel::manager::server_key_check>();
    if (!run_key_check->accepts(signed_fields)) {
        vorn_fprintf(stdout, "Registration data not signed by the registration server\n");
        if (takes_local_result(record))
            set_request_result(record, KEL_LIC_REG_INCOMPLETE_DATA);
        return 0;
    }

    int alki = 0;
    lic_info_array stored_fields;
    // A record without ALKI, or whose stored fields cannot be built or copied, fails before any
    // store is touched and keeps its RESULT.
    if (get_alki(record, alki) == 0 || !kel::manager::build_stored_fields(record, stored_fields))
        return 0;
    lic_info_coll written;
    if (copy_fields(record, written, stored_fields) == 0)
        return 0;

    KELUString name("localhost");
    get_hostname(request != nullptr ? *request : record, name);
    kel_lic_host_mgr& host = run_host(name);
    int code = KEL_LIC_REG_OK;
    // A failed write still goes on to read back; either failure, more or fewer than one record
    // read, or any stored field differing from what was written ends at REGISTRY_WRITE_ERROR.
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
    // The server's own failure code, if any, survives; 1 means written and read back equal.
    add_request_result(record, code);
    return code == KEL_LIC_REG_OK ? 1 : 0;
}

int kel_lic_reg_mgr::process_key_request_failures()
{
    int ok = 1;
    // Every queued request not at OK, including one still FAILED because no reply named it, is
    // printed and added to registration_errors; last_result ends with the last such code in queue
    // order.
    for (int i = 0, n = key_requests.get_count(); i < n; ++i) {
        lic_info* entry = key_requests.get(i);
        if (entry == nullptr)
            continue;
        const lic_info_coll& request = entry->get_coll();
        int code = KEL_LIC_REG_FAILED;
        get_request_result(request, code);
        if (code == KEL_LIC_REG_OK)
            continue;
        vorn_fprintf(stdout, "Registration failed\n");
        dump_fields(request, report_fields, "- ", stdout);
        last_result = code;
        ok = 0;
        registration_errors.add(request);
    }
    return ok;
}

int kel_lic_reg_mgr::save_err_report_file(const wchar_t* path)
{
    // A missing or empty path, or a file that cannot be opened, still returns 1; the report is one
    // collection holding the RegistrationErrors array, written with stream version 1.1.
    if (path == nullptr)
        return 1;
    const KELUString wide_path(path);
    if (wide_path.length() == 0)
        return 1;
    std::unique_ptr<std::FILE, file_close> file(std::fopen(wide_path.narrow(), "w"));
    if (!file)
        return 1;
    lic_info_coll report;
    report.add_array("RegistrationErrors", registration_errors);
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    report.serialize(stream);
    stream.print(file.get());
    return 1;
}

void kel_lic_reg_mgr::force_err(kel_lic_reg_result code, bool on)
{
    // Only these three codes set a flag, which send_and_process_request_bucket reads on each
    // batch; any other code is ignored.
    switch (code) {
    case KEL_LIC_REG_CONNECT_ERROR:
        force_connect_error = on;
        break;
    case KEL_LIC_REG_CORRUPT_DATA:
        force_corrupt_data = on;
        break;
    case KEL_LIC_REG_ACCESS_DENIED:
        force_access_denied = on;
        break;
    default:
        break;
    }
}
