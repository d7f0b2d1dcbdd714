/*
 * Stores and reads the pending site in the store file named by the environment, under two keys
 * below offline_pending_path. One key holds each request record at its index. The other holds, for
 * each node, a record with only its NodeName. Writing clears both keys, then writes the requests
 * before the nodes and stops at the first failed write. Reading takes records from index 0 up to
 * the first gap and gives nothing for a site without requests.
 */
#include "manager/offline_pending.h"

#include "contract/registration_contract.h"

#include <string>

#include "host/record_storage.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_helpers.h"
#include "platform/store_file.h"

namespace kel::manager {

namespace {

constexpr const char* node_field = "NodeName";

std::string requests_path()
{
    return std::string(offline_pending_path) + "\\Requests";
}

std::string nodes_path()
{
    return std::string(offline_pending_path) + "\\Nodes";
}

// Records lie at 0, 1, 2... without a gap: erasing stops at the first one
// missing.
void erase_all(host::record_storage& records)
{
    // The loop ends when erase returns 0, which is taken as no record at i. Clearing first
    // matters: a longer old site (say 5 requests) under a new one of 3 would otherwise leave
    // indices 3 and 4, and the gapless read would return all 5.
    for (int i = 0; records.erase_application_lic_info(i) != 0; ++i) {
    }
}

} // namespace

bool remember_pending_site(const pending_site& site)
{
    platform::store_file store(platform::store_path_from_environment());
    host::record_storage requests(store, requests_path());
    host::record_storage nodes(store, nodes_path());
    erase_all(requests);
    erase_all(nodes);
    for (int i = 0, n = site.requests.get_count(); i < n; ++i)
        if (requests.set_application_lic_info(i, site.requests.get_coll(i)) == 0)
            return false;
    for (std::size_t i = 0; i < site.nodes.size(); ++i) {
        lic_info_coll node;
        node.add_string(node_field, site.nodes[i].c_str());
        if (nodes.set_application_lic_info(static_cast<int>(i), node) == 0)
            return false;
    }
    return true;
}

std::optional<pending_site> read_pending_site()
{
    platform::store_file store(platform::store_path_from_environment());
    // A null from acquire(false) is taken as a store that cannot be read, so no site is returned.
    if (store.acquire(false) == nullptr)
        return std::nullopt;
    host::record_storage requests(store, requests_path());
    host::record_storage nodes(store, nodes_path());
    pending_site site;
    lic_info_array read;
    // A read that yields anything but exactly one record ends the list, just as a missing index
    // does.
    for (int i = 0; requests.get_application_lic_info(i, nullptr, read) != 0 && read.get_count() == 1; ++i)
        site.requests.add(read.get_coll(0));
    if (site.requests.get_count() == 0)
        return std::nullopt;
    for (int i = 0; nodes.get_application_lic_info(i, nullptr, read) != 0 && read.get_count() == 1; ++i) {
        std::string name;
        // A node record without a NodeName string is skipped, so the site may list fewer nodes
        // than the store holds.
        if (lic_info_get_string(read.get_coll(0), node_field, name) != 0)
            site.nodes.push_back(name);
    }
    return site;
}

} // namespace kel::manager
