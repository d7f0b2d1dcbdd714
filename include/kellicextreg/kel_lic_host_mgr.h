// The host facade: picks the local or a remote implementation at
// construction and forwards every operation to it. Copies share one
// implementation (released with the last copy), so they are not independent
// and, like the implementation, are used from one thread at a time.
#pragma once

#include <memory>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_abstract_host_mgr.h"

// Exported whole, so that programs built with run-time type checks find its
// type information.
class KELLICEXTREG_API kel_lic_host_mgr final : public kel_lic_abstract_host_mgr {
public:
    /// The local machine.
    KELLICEXTREG_API kel_lic_host_mgr();
    /// The local machine when is_local_host_name(name), else a remote host.
    KELLICEXTREG_API explicit kel_lic_host_mgr(const KELUString& name);
    /// Local when `local` is non-zero (the name is ignored); else a remote
    /// host built from the name without any further test.
    KELLICEXTREG_API kel_lic_host_mgr(const KELUString& name, int local);
    /// A facade over an implementation of the caller's (a test double, a
    /// host reached another way); null answers 0 to every operation.
    KELLICEXTREG_API explicit kel_lic_host_mgr(std::shared_ptr<kel_lic_abstract_host_mgr> impl) noexcept;
    /// Local exactly for 127.0.0.1; any other address gives a remote host.
    KELLICEXTREG_API explicit kel_lic_host_mgr(const kel_ip_address& address);
    KELLICEXTREG_API kel_lic_host_mgr(const kel_lic_host_mgr& other);
    KELLICEXTREG_API kel_lic_host_mgr& operator=(const kel_lic_host_mgr& other);
    KELLICEXTREG_API ~kel_lic_host_mgr() override;

    /// "localhost" or "127.0.0.1" exactly, the local NetBIOS name in any
    /// case, or a name whose first label is the local NetBIOS name in any
    /// case. Asks the system afresh at each call.
    KELLICEXTREG_API static int is_local_host_name(const KELUString& name);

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
    // Null when the implementation could not be created: every operation
    // then answers 0.
    std::shared_ptr<kel_lic_abstract_host_mgr> impl_;
};
