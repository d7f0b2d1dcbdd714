/*
 * Builds the field-name lists checked against an application record and answers questions about
 * its registration fields. Each builder goes through build_for_version, which clears the list,
 * reads the String KelVersion and lets a lambda fill names by version level; without a version the
 * list stays empty and false is returned. first_mistyped_field checks a fixed table of expected
 * types. The purpose and registration helpers decide whether a run must send a record, and the two
 * global functions at the end forward to them.
 */
#include "manager/field_name_lists.h"

#include "contract/registration_contract.h"

#include <cstring>
#include <string>

#include "kellicextreg/kel_lic_reg_mgr.h"
#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_helpers.h"

namespace kel::manager {

namespace {

// The list of `record`'s version level, or false without a String KelVersion.
template <typename Fill>
bool build_for_version(const lic_info_coll& record, lic_info_array& list, Fill fill)
{
    // The list is cleared before the version check, so a failed build never leaves an older list
    // behind.
    list.clear();
    std::string version;
    if (lic_info_get_string(record, contract::field::kel_version, version) == 0)
        return false;
    // version_level turns the version string into the integer level that the fill lambda branches
    // on.
    fill(contract::version_level(version));
    return true;
}

void add_names(lic_info_array& list, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        list.add_string(name);
}

void add_registration_data(lic_info_array& list)
{
    add_names(list, {reg_serial_field, reg_date_field, reg_key_field});
}

} // namespace

bool build_request_fields(const lic_info_coll& record, lic_info_array& list)
{
    return build_for_version(record, list, [&](int level) {
        for (const char* name : contract::request_fields(level))
            list.add_string(name);
    });
}

bool build_mac_fields(const lic_info_coll& record, lic_info_array& list)
{
    return build_for_version(record, list, [&](int level) {
        // MAC type is only asked for at level 1 and above, while MAC address is always asked for.
        if (level >= 1)
            list.add_string(contract::field::mac_type);
        list.add_string(contract::field::mac_address);
    });
}

bool build_reply_fields(const lic_info_coll& record, lic_info_array& list)
{
    return build_for_version(record, list, [&](int) {
        add_registration_data(list);
        // The names after lic_optional_fields_marker (result and reg index) are optional in a
        // reply.
        add_names(list, {contract::field::kel_version, contract::field::hostname, contract::field::alki,
                         contract::field::gui_index, lic_optional_fields_marker, contract::field::result,
                         contract::field::reg_index});
    });
}

bool build_stored_fields(const lic_info_coll& record, lic_info_array& list)
{
    return build_for_version(record, list, [&](int) {
        add_registration_data(list);
        add_names(list, {contract::field::customer, contract::field::application, contract::field::kel_version,
                         contract::field::alki, contract::field::company, contract::field::purpose});
    });
}

lic_info_array name_list(std::initializer_list<const char*> names)
{
    lic_info_array list;
    add_names(list, names);
    return list;
}

const char* first_mistyped_field(const lic_info_coll& record)
{
    struct expected {
        const char* name;
        int type;
        // other lets text fields be read as either wide or narrow strings.
        int other; // a second type also read, or -1
    };
    static constexpr expected fields[] = {
        {contract::field::alki, lic_type_integer, -1},
        {contract::field::kel_version, lic_type_string, -1},
        {contract::field::purpose, lic_type_integer, -1},
        {contract::field::purpose_upgrade, lic_type_integer, -1},
        {contract::field::hostname, lic_type_wstring, lic_type_string},
        {contract::field::application, lic_type_wstring, lic_type_string},
        {contract::field::customer, lic_type_wstring, lic_type_string},
        {contract::field::company, lic_type_wstring, lic_type_string},
        {contract::field::mac_address, lic_type_string, -1},
        {contract::field::mac_type, lic_type_integer, -1},
        {contract::field::ip_address, lic_type_string, -1},
        {reg_serial_field, lic_type_integer, -1},
        {reg_date_field, lic_type_string, -1},
        {reg_key_field, lic_type_string, -1},
        {"Status", lic_type_wstring, -1},
        {contract::field::result, lic_type_integer, -1},
        {contract::field::gui_index, lic_type_integer, -1},
        {contract::field::reg_index, lic_type_integer, -1},
    };
    // Only present fields are checked, so a missing field is never mistyped; the first mismatch in
    // table order is returned.
    for (const expected& f : fields)
        if (const lic_info* field = record.find(f.name);
            field != nullptr && field->get_type() != f.type && field->get_type() != f.other)
            return f.name;
    return nullptr;
}

bool is_registration_data_field(const char* name)
{
    return name != nullptr && (std::strcmp(name, reg_serial_field) == 0 || std::strcmp(name, reg_date_field) == 0 ||
                               std::strcmp(name, reg_key_field) == 0);
}

bool has_any_registration_data(const lic_info_coll& record)
{
    return record.find(reg_serial_field) != nullptr || record.find(reg_date_field) != nullptr ||
           record.find(reg_key_field) != nullptr;
}

bool has_registration_data(const lic_info_coll& record)
{
    return record.find(reg_serial_field) != nullptr && record.find(reg_date_field) != nullptr &&
           record.find(reg_key_field) != nullptr;
}

int requested_purpose(const lic_info_coll& record)
{
    int purpose = KEL_LIC_PURPOSE_NONE;
    // A PurposeUpgrade equal to NONE counts as absent; for example, PurposeUpgrade 2 over
    // ILKPurpose 1 yields 2.
    if (lic_info_get_integer(record, contract::field::purpose_upgrade, purpose) != 0 && purpose != KEL_LIC_PURPOSE_NONE)
        return purpose;
    // Reset so an absent ILKPurpose yields NONE whatever the upgrade read left in purpose.
    purpose = KEL_LIC_PURPOSE_NONE;
    lic_info_get_integer(record, contract::field::purpose, purpose);
    return purpose;
}

bool needs_registration(const lic_info_coll& record)
{
    std::string version;
    // A missing or invalid version means the record is never sent.
    if (lic_info_get_string(record, contract::field::kel_version, version) == 0 || !valid_version(version.c_str()))
        return false;
    int purpose = KEL_LIC_PURPOSE_NONE;
    lic_info_get_integer(record, contract::field::purpose, purpose);
    // For example, a fully registered record with ILKPurpose 1 and PurposeUpgrade 2 still needs a
    // run, because the requested purpose differs.
    return requested_purpose(record) != purpose || !has_registration_data(record);
}

} // namespace kel::manager

bool kel_lic_has_registration_data(const lic_info_coll& record)
{
    return kel::manager::has_registration_data(record);
}

bool kel_lic_needs_registration(const lic_info_coll& record)
{
    return kel::manager::needs_registration(record);
}
