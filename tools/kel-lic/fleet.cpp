/*
 * Builds a registration manager using the local or the network method, gives it the nodes as host
 * records, and fetches each host's stored applications while a temporary listener records which
 * host each application came from. The listener counts on the manager announcing each host's
 * applications in one add call, in the order of the hosts given, so the nth add call maps to
 * nodes[n].
 */
#include "kel-lic/fleet.h"

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/kel_lic_registration_listener.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::tool {

namespace {

// The manager announces each host's applications once, in host order.
class host_counter final : public kel_lic_registration_listener {
public:
    explicit host_counter(std::vector<int>& host_of) : host_of_(host_of) {}
    void onApplicationsCleared() override { host_of_.clear(); }
    void onApplicationsAdded(lic_info_array& added) override
    {
        // Hosts adding 2 then 3 applications give {0,0,1,1,1}; an add of zero applications still
        // advances hosts_, so later indexes stay aligned with the nodes.
        host_of_.insert(host_of_.end(), static_cast<std::size_t>(added.get_count()), hosts_++);
    }
    void onApplicationsUpdate(lic_info_array&) override {}
    void onRegistrationEnd(int, int) override {}

private:
    std::vector<int>& host_of_;
    int hosts_ = 0;
};

} // namespace

std::unique_ptr<kel_lic_reg_mgr> manager_with_applications(const std::vector<std::string>& nodes,
                                                           std::vector<int>* host_of)
{
    auto manager = std::make_unique<kel_lic_reg_mgr>(
        KEL_LIC_REG_INTERFACE_USER, nodes.empty() ? KEL_LIC_REG_METHOD_LOCAL : KEL_LIC_REG_METHOD_NETWORK);
    if (!nodes.empty()) {
        lic_info_array hosts;
        for (const std::string& node : nodes) {
            lic_info_coll host;
            host.add_wstring(kel_lic_field::hostname, KELUString(node.c_str()).wide());
            hosts.add(host);
        }
        manager->set_hosts(hosts);
    }
    // Gives the listener somewhere to write when the caller wants no mapping.
    std::vector<int> ignored;
    host_counter counter(host_of != nullptr ? *host_of : ignored);
    manager->set_registration_listener(&counter);
    manager->fetch_hosts_apps();
    // Detached before return because `counter` is a local that dies with this call.
    manager->set_registration_listener(nullptr);
    return manager;
}

} // namespace kel::tool
