// kel_lic_registration_verifier: checks a stored registration offline. A
// registration's RegKey is the registration server's Ed25519 signature over
// "ALKI|KelVersion|HOSTNAME|MACAddress|ILKPurpose|RegSerial|RegDate", with
// the host name and MAC address its request carried; anyone holding the
// server's public key (`kel-lic-server --key FILE --public-key`) can check it.
//
// Thread safety: a verifier is only read once made; copies share the key.
#pragma once

#include <memory>
#include <string>

#include "kellicextreg/export.h"

class lic_info_coll;

class kel_lic_registration_verifier {
public:
    /// The outcome of one check.
    enum state : int {
        not_registered = 0, ///< the record lacks RegSerial, RegDate or RegKey
        valid = 1,          ///< RegKey is the server's signature over the record's data
        invalid = 2,        ///< RegKey does not verify, or a signed field is missing or of another type
    };

    /// From PEM text holding an Ed25519 public key (SubjectPublicKeyInfo).
    /// When it holds none, usable() is false and error() says why.
    KELLICEXTREG_API explicit kel_lic_registration_verifier(const std::string& public_key_pem);
    /// From a PEM file, read once; a file that cannot be read or holds no
    /// Ed25519 public key gives an unusable verifier naming the file.
    KELLICEXTREG_API static kel_lic_registration_verifier from_file(const std::string& path);

    KELLICEXTREG_API bool usable() const noexcept;
    /// Why the verifier is unusable; empty when it is usable.
    KELLICEXTREG_API const std::string& error() const noexcept;

    /// Checks `record` (as a store keeps it: Integer ALKI, ILKPurpose and
    /// RegSerial, String KelVersion, RegDate and RegKey) for the host's fully
    /// qualified name and primary MAC address ("%02X:%02X:..."). An unusable
    /// verifier calls every registration invalid.
    KELLICEXTREG_API state check(const lic_info_coll& record, const std::string& hostname,
                                 const std::string& mac_address) const;

private:
    struct key;
    kel_lic_registration_verifier() = default;
    std::shared_ptr<const key> key_;
    std::string error_;
};
