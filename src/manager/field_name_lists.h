// The field-name lists a record must satisfy at each step of a run, built
// from its KelVersion. A list is an unnamed Array of Strings; names after
// "OptionalFields" are optional. Stateless: safe on any thread.
#pragma once

#include "contract/registration_contract.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::manager {

/// The three fields the server returns for a registered application.
inline constexpr const char* reg_serial_field = contract::field::reg_serial;
inline constexpr const char* reg_date_field = contract::field::reg_date;
inline constexpr const char* reg_key_field = contract::field::reg_key;

inline constexpr const char* record_error_field = contract::field::record_error;

/// The first field of `record` that an application record holds with
/// another type than the one the registration reads, or null.
const char* first_mistyped_field(const lic_info_coll& record);

/// True for "R16" to "R27" exactly; false for null.
inline bool valid_version(const char* kel_version)
{
    return kel_version != nullptr && contract::valid_version(kel_version);
}

// Each builder fills `list` (emptied first) and returns true when the
// record has a String KelVersion; otherwise the list stays empty.
bool build_request_fields(const lic_info_coll& record, lic_info_array& list);
bool build_mac_fields(const lic_info_coll& record, lic_info_array& list);
bool build_reply_fields(const lic_info_coll& record, lic_info_array& list);
bool build_stored_fields(const lic_info_coll& record, lic_info_array& list);

/// A list of the given names, in order.
lic_info_array name_list(std::initializer_list<const char*> names);

/// True for the name of one of the three registration data fields.
bool is_registration_data_field(const char* name);
/// True when the record holds any of the three registration data fields.
bool has_any_registration_data(const lic_info_coll& record);
/// True when the record holds all three registration data fields.
bool has_registration_data(const lic_info_coll& record);

/// The purpose a run asks the server for: a pending PurposeUpgrade, else
/// ILKPurpose; KEL_LIC_PURPOSE_NONE when neither is there.
int requested_purpose(const lic_info_coll& record);
/// True when a run sends the record: its KelVersion is valid, and it lacks
/// its registration data or wants another purpose.
bool needs_registration(const lic_info_coll& record);

} // namespace kel::manager
