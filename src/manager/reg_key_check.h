// Offline check of the registration data a server returns: RegKey must be
// the server's Ed25519 signature (Base64) over
// "ALKI|KelVersion|HOSTNAME|MACAddress|ILKPurpose|RegSerial|RegDate".
// Opt-in: only when KEL_LIC_SERVER_KEY names the server's public key (PEM).
// Thread-safe once made.
#pragma once

#include <optional>
#include <string>

#include "kellicextreg/lic_info_coll.h"
#include "transport/registration_signature.h"

namespace kel::manager {

/// The signed text of a returned record, or nothing when a field is
/// missing or of another type.
std::optional<std::string> registration_message(const lic_info_coll& record);

/// The server key of KEL_LIC_SERVER_KEY, read once when made: a run makes
/// one and checks every returned record against it.
class server_key_check {
public:
    server_key_check();

    /// True when no server key is configured, or when the record's RegKey
    /// verifies under it. A configured key that cannot be read verifies
    /// nothing.
    bool accepts(const lic_info_coll& record) const;

private:
    bool configured_ = false;
    std::optional<transport::registration_key_checker> key_;
};

} // namespace kel::manager
