// Another machine of the network, named by a host name or an IPv4 address.
// Everything is resolved once, at construction (the MAC address from the
// kernel's neighbour table, which may take about a second); a host whose
// names cannot be resolved (no reverse name, for instance) is invalid and
// answers 0 to everything but is_valid. Each record operation and the
// company name run the store server on the machine through the remote shell
// (KEL_LIC_REMOTE_SHELL, ssh by default), each call bounded in time; the
// connection is kept for the next call (shared by copies) while it is used
// at least every 10 s, and ended with the last copy. Any failure is 0 and
// one line on standard error, and drops the connection. Used from one thread
// at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_abstract_host_mgr.h"

namespace kel::host {
class remote_store_link;
}

// Exported whole (its type information too); its private helpers stay hidden.
class KELLICEXTREG_API kel_lic_remote_host_mgr final : public kel_lic_abstract_host_mgr {
public:
    KELLICEXTREG_API explicit kel_lic_remote_host_mgr(const KELUString& name);
    /// The dotted form of the address, resolved as a name.
    KELLICEXTREG_API explicit kel_lic_remote_host_mgr(const kel_ip_address& address);
    KELLICEXTREG_API kel_lic_remote_host_mgr(const kel_lic_remote_host_mgr& other);
    KELLICEXTREG_API kel_lic_remote_host_mgr& operator=(const kel_lic_remote_host_mgr& other);
    KELLICEXTREG_API ~kel_lic_remote_host_mgr() override;

    KELLICEXTREG_API int get_company_name(KELUString& name) override;
    KELLICEXTREG_API int get_netbios_hostname(KELUString& name) override;
    KELLICEXTREG_API int get_dns_hostname(KELUString& name) override;
    KELLICEXTREG_API int get_dns_full_hostname(KELUString& name) override;
    KELLICEXTREG_API int get_dns_domain(KELUString& name) override;
    KELLICEXTREG_API int get_ip_address(kel_ip_address& address) override;
    KELLICEXTREG_API int get_mac_address(kel_mac_address& address, kel_lic_mac_type& type) override;
    KELLICEXTREG_API int get_mac_addresses(lic_info_array& addresses) override;
    KELLICEXTREG_API int get_application_lic_info(int index, lic_info_array& records) override;
    KELLICEXTREG_API int get_applications_lic_info(lic_info_array& records) override;
    KELLICEXTREG_API int set_application_lic_info(int index, const lic_info_coll& record) override;
    KELLICEXTREG_API int add_application_lic_info(int index, const lic_info_coll& record) override;
    KELLICEXTREG_API int erase_application_lic_info(int index) override;
    KELLICEXTREG_API int is_valid() override;

private:
    KELLICEXTREG_LOCAL void construct(const std::string& name);
    KELLICEXTREG_LOCAL void populate_host_name(const std::string& name);
    KELLICEXTREG_LOCAL void populate_netbios_hostname();
    KELLICEXTREG_LOCAL void populate_dns_full_hostname();
    KELLICEXTREG_LOCAL void populate_dns_hostname();
    KELLICEXTREG_LOCAL void populate_dns_domain();
    KELLICEXTREG_LOCAL void populate_app_lic_info_path();
    KELLICEXTREG_LOCAL void populate_ip_address();
    KELLICEXTREG_LOCAL void populate_mac_address();
    /// The node's reply to one store request; nothing when invalid or failed.
    KELLICEXTREG_LOCAL std::optional<lic_info_coll> call_node(const lic_info_coll& request);
    /// A read request: its records, each with this host's MAC address.
    KELLICEXTREG_LOCAL int read_records(const lic_info_coll& request, lic_info_array& records);

    KELUString netbios_name_;
    KELUString dns_host_name_;
    KELUString dns_domain_;
    KELUString dns_full_name_;
    std::string host_name_;
    std::string base_path_;
    kel_ip_address ip_address_;
    kel_mac_address mac_address_;
    kel_lic_mac_type mac_type_ = KEL_LIC_MAC_NONE;
    int valid_ = 0;
    std::shared_ptr<kel::host::remote_store_link> link_; // null when invalid
};
