/*
 * Groups the applications of a multi-node run by the MAC address and by the lower-cased host name
 * in their records, collecting the node names behind each value. Then it prints one warning for
 * each value seen on more than one node. Sets make a node that holds several applications count
 * once, and the maps give the warnings in sorted order of value, MAC addresses first.
 */
#include "kel-lic/clone_warning.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace kel::tool {

namespace {

// The wide HOSTNAME is preferred; the narrow field is read when the wide one is missing or gives
// no narrow text. Lower-casing makes "HOST1" and "host1" one name; the caller skips an empty
// result.
std::string host_of_record(const lic_info_coll& record)
{
    KELUString wide;
    if (lic_info_get_wstring(record, kel_lic_field::hostname, wide) != 0 && wide.narrow() != nullptr)
        return wide.to_lower().narrow();
    std::string narrow;
    lic_info_get_string(record, kel_lic_field::hostname, narrow);
    return KELUString(narrow.c_str()).to_lower().narrow();
}

// Holders are joined in set order, so {"n2","n1"} prints as "n1, n2".
void warn(const char* what, const std::string& shared, const std::set<std::string>& holders)
{
    std::string list;
    for (const std::string& holder : holders)
        list += (list.empty() ? "" : ", ") + holder;
    std::fprintf(stderr,
                 "kel-lic: warning: %s %s is shared by %s; cloned machines would receive one serial between them\n",
                 what, shared.c_str(), list.c_str());
}

} // namespace

void warn_about_clones(const lic_info_array& applications, const std::vector<int>& host_of,
                       const std::vector<std::string>& nodes)
{
    std::map<std::string, std::set<std::string>> nodes_by_mac;
    std::map<std::string, std::set<std::string>> nodes_by_name;
    // Stops at the shorter of the two lists; an application whose node index is out of range is
    // skipped below.
    for (int i = 0; i < applications.get_count() && static_cast<std::size_t>(i) < host_of.size(); ++i) {
        const auto node = static_cast<std::size_t>(host_of[static_cast<std::size_t>(i)]);
        if (node >= nodes.size())
            continue;
        const lic_info_coll& record = applications.get_coll(i);
        std::string mac;
        // Only a MAC the record holds is grouped, and the all-zero address is left out like an
        // absent one.
        if (lic_info_get_string(record, kel_lic_field::mac_address, mac) != 0 && mac != "00:00:00:00:00:00")
            nodes_by_mac[mac].insert(nodes[node]);
        if (const std::string name = host_of_record(record); !name.empty())
            nodes_by_name[name].insert(nodes[node]);
    }
    // A MAC read on nodes n1 and n2 has two holders and is warned about; one seen only on n1, even
    // in several applications, is not.
    for (const auto& [mac, holders] : nodes_by_mac)
        if (holders.size() > 1)
            warn("the MAC address", mac, holders);
    for (const auto& [name, holders] : nodes_by_name)
        if (holders.size() > 1)
            warn("the name", name, holders);
}

} // namespace kel::tool
