/*
 * Turns a public key into a verifier and checks a registration record's RegKey against the text
 * the record and request describe. Both the constructor and from_file catch std::runtime_error
 * from key loading. On that failure the object is still built, with key_ left null and the message
 * kept in error_. usable() and error() report that outcome, and check() uses the key only when it
 * is present.
 */
#include "kellicextreg/kel_lic_registration_verifier.h"

#include <optional>
#include <stdexcept>

#include "contract/registration_contract.h"
#include "kellicextreg/lic_info.h"
#include "kellicextreg/lic_info_coll.h"
#include "transport/registration_signature.h"

struct kel_lic_registration_verifier::key {
    kel::transport::registration_key_checker checker;
};

// A bad PEM is not reported by throwing. Callers must test usable(), because check() on such an
// object treats every registered record as invalid.
kel_lic_registration_verifier::kel_lic_registration_verifier(const std::string& public_key_pem)
{
    try {
        key_ = std::make_shared<const key>(key{kel::transport::registration_key_checker::from_pem(public_key_pem)});
    } catch (const std::runtime_error& e) {
        error_ = e.what();
    }
}

kel_lic_registration_verifier kel_lic_registration_verifier::from_file(const std::string& path)
{
    kel_lic_registration_verifier verifier;
    try {
        verifier.key_ = std::make_shared<const key>(key{kel::transport::registration_key_checker::load(path)});
    } catch (const std::runtime_error& e) {
        verifier.error_ = e.what();
    }
    return verifier;
}

bool kel_lic_registration_verifier::usable() const noexcept
{
    return key_ != nullptr;
}

const std::string& kel_lic_registration_verifier::error() const noexcept
{
    return error_;
}

kel_lic_registration_verifier::state kel_lic_registration_verifier::check(const lic_info_coll& record,
                                                                          const std::string& hostname,
                                                                          const std::string& mac_address) const
{
    namespace field = kel::contract::field;
    const lic_info* reg_key = record.find(field::reg_key);
    // Any of the three fields missing means the record was never registered, and this is decided
    // before the key's type is looked at.
    if (record.find(field::reg_serial) == nullptr || record.find(field::reg_date) == nullptr || reg_key == nullptr)
        return not_registered;
    // A RegKey that is present but is not a non-null string counts as tampering, not as absence.
    if (reg_key->get_type() != lic_type_string || reg_key->get_string() == nullptr)
        return invalid;
    const std::optional<std::string> message = kel::transport::registration_message_of(record, hostname, mac_address);
    // A missing key, or a message that cannot be built from the record, also yields invalid rather
    // than not_registered.
    return key_ && message && key_->checker.verifies(*message, reg_key->get_string()) ? valid : invalid;
}
