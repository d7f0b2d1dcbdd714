/*
 * Turns registration result codes and record contents into the Status texts shown for an
 * application. result_message maps a code through message_id to a catalogue message and falls back
 * to "Error <code>". state_text builds the registered or not-registered text with an optional
 * purpose name. set_initial_status adds Status when a record enters the list, and set_final_status
 * overwrites it after a run, combining the held record's state with the run's result.
 */
#include "manager/application_status.h"

#include "contract/registration_contract.h"

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info_helpers.h"
#include "kellicextreg/lic_message_catalogue.h"
#include "manager/field_name_lists.h"

namespace kel::manager {

namespace {

// Catalogue message of each result code that has one.
int message_id(int code)
{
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
        // Codes without a catalogue entry map to 0, which result_message treats as having no
        // message.
        return 0;
    }
}

// Catalogue messages naming the purposes 0 to 2.
constexpr int first_purpose_message = 100;

} // namespace

int result_message(int code, KELUString& out)
{
    // Success has no message: out is left untouched and 1 is returned.
    if (code == KEL_LIC_REG_OK)
        return 1;
    // A mapped id whose catalogue lookup fails also falls through to the fallback text.
    if (const int id = message_id(code); id != 0 && lic_message_catalogue::get_message(id, out) != 0)
        return 1;
    // For example, an unmapped code 42 gives "Error 42" and returns 0.
    out = KELUString(1024, "Error %d", code);
    return 0;
}

KELUString state_text(const lic_info_coll& record)
{
    KELUString text(has_registration_data(record) ? "Registered" : "Not registered");
    int purpose = -1;
    KELUString purpose_name;
    // The purpose name is catalogue message 100 + purpose, so purpose 1 reads message 101; an
    // absent, out-of-range or uncatalogued purpose leaves the bare state text.
    if (lic_info_get_integer(record, contract::field::purpose, purpose) != 0 && purpose >= 0 && purpose <= 2 &&
        lic_message_catalogue::get_message(first_purpose_message + purpose, purpose_name) != 0)
        text = text + KELUString(" (") + purpose_name + KELUString(")");
    return text;
}

void set_initial_status(lic_info_coll& record)
{
    int code = KEL_LIC_REG_OK;
    KELUString text;
    // A present non-zero RESULT takes precedence over the state; result_message's return is
    // ignored because it sets text on both of its paths.
    if (lic_info_get_integer(record, contract::field::result, code) != 0 && code != KEL_LIC_REG_OK)
        result_message(code, text);
    else
        text = state_text(record);
    // add_wstring rather than put, because the record must not hold Status yet.
    record.add_wstring("Status", text.wide());
}

void set_final_status(const lic_info_coll& held, lic_info_coll& record)
{
    KELUString text = state_text(held);
    // A record without RESULT is treated as failed, so its Status gets the failure message
    // appended.
    int code = KEL_LIC_REG_FAILED;
    lic_info_get_integer(record, contract::field::result, code);
    KELUString message;
    if (code != KEL_LIC_REG_OK) {
        result_message(code, message);
        if (message.length() > 0)
            text = text + KELUString(" ") + message;
    }
    // put replaces any Status that set_initial_status added.
    lic_info_put_wstring(record, "Status", text.wide());
}

} // namespace kel::manager
