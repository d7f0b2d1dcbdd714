/*
 * Gathers and compares machine identities for registration records. add_machine_input fills in the
 * host name, MAC fields and IP address from the host manager where the record lacks them.
 * names_this_machine and names_host decide whether a name refers to this machine or to a given
 * host. node_key gives each node one comparison key, preferring its resolved address.
 */
#include "manager/machine_identity.h"

#include "contract/registration_contract.h"

#include <string>

#include "kellicextreg/kel_ip_address.h"
#include "kellicextreg/lic_info_helpers.h"
#include "manager/field_name_lists.h"
#include "manager/reply_matching.h"
#include "platform/name_resolution.h"

namespace kel::manager {

int add_machine_input(kel_lic_host_mgr& host, lic_info_coll& record)
{
    KELUString name = host_name_of(record);
    // An empty name is treated as localhost; the field is added only when absent, and a present
    // empty field is left for the full-name step below.
    if (name.length() == 0) {
        if (record.find(contract::field::hostname) == nullptr)
            record.add_wstring(contract::field::hostname, u"localhost");
        name = KELUString("localhost");
    }
    // Only a localhost name is replaced, and only when the host reports a non-empty full DNS name.
    if (name.equals(KELUString("localhost")) != 0) {
        KELUString full_name;
        if (host.get_dns_full_hostname(full_name) != 0 && full_name.length() > 0)
            lic_info_put_wstring(record, contract::field::hostname, full_name.wide());
    }

    lic_info_array mac_fields;
    build_mac_fields(record, mac_fields);
    // The MAC fields are looked up only when the record lacks those its version asks for.
    if (has_fields(record, mac_fields) == 0) {
        kel_mac_address address;
        kel_lic_mac_type type = KEL_LIC_MAC_NONE;
        host.get_mac_address(address, type);
        std::string text;
        address.to_string(text);
        lic_info_put_string(record, contract::field::mac_address, text.c_str());
        if (lic_info_array_has_string(mac_fields, contract::field::mac_type) != 0)
            lic_info_put_integer(record, contract::field::mac_type, type);
    }

    // An existing IP address is kept and counts as success; only a failed lookup returns 0.
    if (record.find(contract::field::ip_address) != nullptr)
        return 1;
    kel_ip_address address;
    if (host.get_ip_address(address) == 0)
        return 0;
    KELUString text;
    address.to_string(text);
    record.add_string(contract::field::ip_address, text.narrow());
    return 1;
}

bool names_this_machine(const KELUString& name)
{
    if (kel_lic_host_mgr::is_local_host_name(name) != 0)
        return true;
    const char* narrow = name.narrow();
    // An IPv4 literal names this machine only when it is one of the machine's own addresses.
    const auto address = platform::ipv4_literal(narrow != nullptr ? narrow : "");
    return address && platform::is_own_ipv4_address(*address);
}

bool names_host(const KELUString& stored, const KELUString& given, const KELUString& full)
{
    // A stored localhost matches any host.
    if (same_host_name(stored, KELUString("localhost")) || same_host_name(stored, given))
        return true;
    if (full.length() == 0)
        return false;
    if (same_host_name(stored, full))
        return true;
    const char* narrow = full.narrow();
    const std::string text = narrow != nullptr ? narrow : "";
    // Last, the stored name is compared with the first label of the full name; for example, full
    // "node7.example.org" matches stored "node7".
    return same_host_name(stored, KELUString(text.substr(0, text.find('.')).c_str()));
}

// A remote host resolves its name when made; resolving it again here cost
// each node a lookup of its own, and many lookups at once are what a busy
// resolver drops and answers late.
std::u16string node_key(const KELUString& name, kel_lic_host_mgr& host)
{
    kel_ip_address resolved;
    // A host standing for this machine answers loopback: no node address.
    if (host.get_ip_address(resolved) != 0 && !(resolved == kel_ip_address()) && resolved.bytes[0] != 127) {
        KELUString text;
        resolved.to_string(text);
        return text.wide();
    }
    const char* narrow = name.narrow();
    if (const auto address = platform::ipv4_literal(narrow != nullptr ? narrow : "")) {
        // An IPv4 literal is rewritten in dotted form from its four bytes.
        const KELUString text(64, "%u.%u.%u.%u", (*address)[0], (*address)[1], (*address)[2], (*address)[3]);
        return text.wide();
    }
    // Otherwise the lowercased name is used, so names that differ only in case share a key.
    return name.to_lower().wide();
}

} // namespace kel::manager
