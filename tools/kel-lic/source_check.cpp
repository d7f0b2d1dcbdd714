#include "kel-lic/source_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kel-lic/exit_status.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_store.h"
#include "kellicextreg/lic_info_array.h"

namespace kel::tool {

int check_silent_sources(const std::vector<std::string>& nodes, const std::vector<int>& host_of)
{
    if (nodes.empty()) {
        if (!host_of.empty())
            return exit_ok;
        // A store not made yet holds no records; that is no failure.
        std::error_code ignored;
        if (!std::filesystem::exists(kel_lic_store_path(), ignored))
            return exit_ok;
        kel_lic_host_mgr host;
        lic_info_array records;
        if (host.get_applications_lic_info(records) == 1)
            return exit_ok;
        std::fprintf(stderr, "kel-lic: cannot read the record store %s (not a store, damaged, or not readable)\n",
                     kel_lic_store_path().c_str());
        return exit_error;
    }
    int status = exit_ok;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (std::find(host_of.begin(), host_of.end(), static_cast<int>(i)) != host_of.end())
            continue;
        kel_lic_host_mgr host{KELUString(nodes[i].c_str())};
        lic_info_array records;
        if (host.is_valid() && host.get_applications_lic_info(records) == 1)
            continue;
        std::fprintf(stderr,
                     "kel-lic: node %s unreachable: its name must resolve, the remote shell (KEL_LIC_REMOTE_SHELL) "
                     "must reach it and kel-lic must run there with a readable store\n",
                     nodes[i].c_str());
        status = exit_node_unreachable;
    }
    return status;
}

} // namespace kel::tool
