// The RegKey of a registration: the server's Ed25519 signature over the
// text of registration_message. The server signs with it, clients check it
// offline with the server's public key. Thread-safe: a checker is only read
// after construction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contract/registration_contract.h"

class lic_info_coll;
struct evp_pkey_st;

namespace kel::transport {

/// The text a RegKey signs.
using contract::registration_message;

/// registration_message of a stored or returned record (Integer ALKI,
/// ILKPurpose and RegSerial, String KelVersion and RegDate) for the host
/// name and MAC address the request carried; nothing when a field is
/// missing or of another type.
std::optional<std::string> registration_message_of(const lic_info_coll& record, std::string_view hostname,
                                                   std::string_view mac_address);

class registration_key_checker {
public:
    /// From PEM text (SubjectPublicKeyInfo); throws std::runtime_error unless
    /// it holds an Ed25519 public key.
    static registration_key_checker from_pem(std::string_view pem);
    /// From a PEM file; throws std::runtime_error naming the file on failure.
    static registration_key_checker load(const std::string& path);

    /// True when `reg_key`, standard Base64 with padding, is the signature
    /// of `message`.
    bool verifies(std::string_view message, std::string_view reg_key) const;

private:
    struct pkey_free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit registration_key_checker(evp_pkey_st* key) : key_(key, pkey_free{}) {}
    std::shared_ptr<evp_pkey_st> key_;
};

} // namespace kel::transport
