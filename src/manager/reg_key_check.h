// Offline check of the registration data a server returns: RegKey must be
// the server's Ed25519 signature (Base64) over
// "ALKI|KelVersion|HOSTNAME|MACAddress|ILKPurpose|RegSerial|RegDate".
// Opt-in: only when KEL_LIC_SERVER_KEY names the server's public key (PEM).
// Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "kellicextreg/lic_info_coll.h"

namespace kel::manager {

/// The signed text of a returned record, or nothing when a field is
/// missing or of another type.
std::optional<std::string> registration_message(const lic_info_coll& record);

/// True when no server key is configured, or when the record's RegKey
/// verifies under it. A configured key that cannot be read verifies
/// nothing.
bool reg_key_accepted(const lic_info_coll& record);

} // namespace kel::manager
