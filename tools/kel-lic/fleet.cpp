#include "kel-lic/fleet.h"

#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::tool {

std::unique_ptr<kel_lic_reg_mgr> manager_with_applications(const std::vector<std::string>& nodes)
{
    auto manager = std::make_unique<kel_lic_reg_mgr>(
        KEL_LIC_REG_INTERFACE_USER, nodes.empty() ? KEL_LIC_REG_METHOD_LOCAL : KEL_LIC_REG_METHOD_NETWORK);
    if (!nodes.empty()) {
        lic_info_array hosts;
        for (const std::string& node : nodes) {
            lic_info_coll host;
            host.add_wstring("HOSTNAME", KELUString(node.c_str()).wide());
            hosts.add(host);
        }
        manager->set_hosts(hosts);
    }
    manager->fetch_hosts_apps();
    return manager;
}

} // namespace kel::tool
