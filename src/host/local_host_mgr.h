// The machine the library runs on. Names and the primary MAC address are
// gathered at construction; the MAC list and the records are read afresh at
// each call. Used from one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/identity_choice.h"
#include "host/record_storage.h"
#include "kellicextreg/kel_lic_abstract_host_mgr.h"
#include "platform/netinfo.h"
#include "platform/store_file.h"

/// Lists whose entries start with this are passed over when the primary
/// address is chosen.
inline constexpr const char* kel_lic_skipped_mac_prefix = "44:45:53:54";

namespace kel::host {

class kel_lic_local_host_mgr final : public kel_lic_abstract_host_mgr {
public:
    /// The running system, with the store of KEL_LIC_STORE or the default.
    kel_lic_local_host_mgr();
    kel_lic_local_host_mgr(std::shared_ptr<const kel::platform::netinfo> net, std::string store_path);
    ~kel_lic_local_host_mgr() override;
    kel_lic_local_host_mgr(const kel_lic_local_host_mgr&) = delete;
    kel_lic_local_host_mgr& operator=(const kel_lic_local_host_mgr&) = delete;

    int get_company_name(KELUString& name) override;
    int get_netbios_hostname(KELUString& name) override;
    int get_dns_hostname(KELUString& name) override;
    int get_dns_full_hostname(KELUString& name) override;
    int get_dns_domain(KELUString& name) override;
    int get_ip_address(kel_ip_address& address) override;
    int get_mac_address(kel_mac_address& address, kel_lic_mac_type& type) override;
    int get_mac_addresses(lic_info_array& addresses) override;
    int get_application_lic_info(int index, lic_info_array& records) override;
    int get_applications_lic_info(lic_info_array& records) override;
    int set_application_lic_info(int index, const lic_info_coll& record) override;
    int add_application_lic_info(int index, const lic_info_coll& record) override;
    int erase_application_lic_info(int index) override;
    int is_valid() override { return 1; }

    const std::string& store_path() const noexcept { return store_.path(); }
    /// How the primary MAC address was chosen, over `interfaces()`.
    const kel::host::mac_choice& mac_choice() const noexcept { return mac_choice_; }
    /// The interfaces as they were at construction.
    const std::vector<kel::platform::interface_info>& interfaces() const noexcept { return interfaces_; }
    /// The names as they were found at construction.
    const kel::platform::host_names& names() const noexcept { return names_; }

private:
    void choose_primary_mac();

    std::shared_ptr<const kel::platform::netinfo> net_;
    KELUString netbios_name_;
    KELUString dns_host_name_;
    KELUString dns_full_name_;
    KELUString dns_domain_;
    std::string base_path_;
    kel_ip_address ip_address_{127, 0, 0, 1};
    kel_mac_address mac_address_;
    kel_lic_mac_type mac_type_ = KEL_LIC_MAC_NONE;
    kel::host::mac_choice mac_choice_;
    std::vector<kel::platform::interface_info> interfaces_;
    kel::platform::host_names names_;
    kel::platform::store_file store_;
    kel::host::record_storage records_;
};

/// Text forms of a MAC list, in order.
std::vector<std::string> mac_texts(const std::vector<kel_mac_address>& macs);

/// A stored name: the out string empty, then filled with 1 when not empty.
int copy_name(const KELUString& stored, KELUString& out);

} // namespace kel::host
