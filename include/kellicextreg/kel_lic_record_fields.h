// The member names of an application record and of the registration
// exchange, exactly as they are stored and sent, and what a record's
// members say about its registration. The library, kel-lic and the
// registration server all spell a name through these constants.
// Stateless: safe on any thread.
#pragma once

#include "kellicextreg/export.h"

class lic_info_coll;

namespace kel_lic_field {
inline constexpr const char* alki = "ALKI";
inline constexpr const char* kel_version = "KelVersion";
inline constexpr const char* hostname = "HOSTNAME";
inline constexpr const char* mac_address = "MACAddress";
inline constexpr const char* mac_type = "MACType";
inline constexpr const char* ip_address = "IPAddress";
inline constexpr const char* purpose = "ILKPurpose";
inline constexpr const char* customer = "CustName";
inline constexpr const char* application = "AppName";
inline constexpr const char* company = "EndUserCompany";
inline constexpr const char* gui_index = "GUIINDEX";
inline constexpr const char* reg_index = "REGINDEX";
inline constexpr const char* result = "RESULT";
inline constexpr const char* data = "Data";
/// The registration data the server returns for a registered application.
inline constexpr const char* reg_serial = "RegSerial";
inline constexpr const char* reg_date = "RegDate";
inline constexpr const char* reg_key = "RegKey";
/// A purpose asked for but not yet granted (Integer).
inline constexpr const char* purpose_upgrade = "PurposeUpgrade";
/// Set on an application listed from a store whose record cannot be sent
/// as it stands (a member of the wrong type, a HOSTNAME naming another
/// machine): a WideString saying why. A run never sends such a record.
inline constexpr const char* record_error = "RecordError";
} // namespace kel_lic_field

/// True when the record holds RegSerial, RegDate and RegKey.
KELLICEXTREG_API bool kel_lic_has_registration_data(const lic_info_coll& record);
/// True when a run would send the record: its KelVersion is "R16" to "R27",
/// and it lacks its registration data or a purpose upgrade is pending.
KELLICEXTREG_API bool kel_lic_needs_registration(const lic_info_coll& record);
