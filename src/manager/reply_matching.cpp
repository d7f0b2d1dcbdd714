/*
 * Compares a returned record with the request it answers. Host names are read as wide or narrow
 * text and compared after lowering their case. A fixed list of identity fields is then compared
 * value by value, each only when both records carry it.
 */
#include "manager/reply_matching.h"

#include "contract/registration_contract.h"

#include <cstring>

#include "kellicextreg/lic_info.h"

namespace kel::manager {

KELUString host_name_of(const lic_info_coll& record)
{
    const lic_info* field = record.find(contract::field::hostname);
    if (field == nullptr)
        return KELUString("");
    // A wide string is tried first. Any type other than the two string types counts as no name,
    // the same as a missing field.
    if (field->get_type() == lic_type_wstring)
        return KELUString(field->get_wstring());
    if (field->get_type() == lic_type_string)
        return KELUString(field->get_string());
    return KELUString("");
}

bool same_host_name(const KELUString& a, const KELUString& b)
{
    return a.to_lower().equals(b.to_lower()) != 0;
}

const char* identity_mismatch(const lic_info_coll& returned, const lic_info_coll& request)
{
    if (returned.find(contract::field::hostname) != nullptr && request.find(contract::field::hostname) != nullptr &&
        !same_host_name(host_name_of(returned), host_name_of(request)))
        return contract::field::hostname;
    for (const char* name : {contract::field::alki, contract::field::kel_version, contract::field::mac_address,
                             contract::field::purpose}) {
        const lic_info* answer = returned.find(name);
        const lic_info* asked = request.find(name);
        if (answer == nullptr || asked == nullptr)
            continue;
        // MACAddress given as a plain string on both sides is compared without regard to case, so
        // "AA-BB" and "aa-bb" match. Any other pairing, including a MAC held in another type, goes
        // through equal_value.
        const bool equal = std::strcmp(name, contract::field::mac_address) == 0 &&
                                   answer->get_type() == lic_type_string && asked->get_type() == lic_type_string
                               ? KELUString(answer->get_string()).equals_nocase(KELUString(asked->get_string())) != 0
                               : answer->equal_value(*asked) != 0;
        if (!equal)
            return name;
    }
    return nullptr;
}

} // namespace kel::manager
