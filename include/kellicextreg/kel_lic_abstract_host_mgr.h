// The host-information interface: a machine's names, addresses and the
// application records its store keeps. Implementations hold no lock: one
// object is used from one thread at a time.
#pragma once

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ip_address.h"
#include "kellicextreg/kel_mac_address.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"

/// How a host's MAC address was found; sent as a request's MACType.
enum kel_lic_mac_type {
    KEL_LIC_MAC_NONE = 0,         ///< none found: the address is all zero
    KEL_LIC_MAC_PRIMARY = 1,      ///< local: an interface carrying the default route; remote: the neighbour table
    KEL_LIC_MAC_ADAPTER_LIST = 2, ///< local only: the list of all adapters
};

/// Every operation answers 1 for success and 0 for failure and raises nothing
/// of its own; record errors (KL::lic_error) met while reading or writing
/// records pass through. String getters first empty their out string and
/// fill it only on success. Records read are appended to the out array, each
/// with a MACAddress member holding the host's MAC address.
class kel_lic_abstract_host_mgr {
public:
    virtual int get_company_name(KELUString& name) = 0;
    virtual int get_netbios_hostname(KELUString& name) = 0;
    virtual int get_dns_hostname(KELUString& name) = 0;
    virtual int get_dns_full_hostname(KELUString& name) = 0;
    virtual int get_dns_domain(KELUString& name) = 0;
    virtual int get_ip_address(kel_ip_address& address) = 0;
    virtual int get_mac_address(kel_mac_address& address, kel_lic_mac_type& type) = 0;
    /// Unnamed String elements "XX:XX:XX:XX:XX:XX"; 1 when at least one.
    virtual int get_mac_addresses(lic_info_array& addresses) = 0;
    /// 1 when the record key `index` and its types key could be opened; the
    /// record is appended only when it could be read.
    virtual int get_application_lic_info(int index, lic_info_array& records) = 0;
    /// 1 when the key holding the records could be opened (records may be
    /// none); unreadable records are left out.
    virtual int get_applications_lic_info(lic_info_array& records) = 0;
    /// Replaces record `index` (created when missing) as one step: the old
    /// record stays whole when the write fails.
    virtual int set_application_lic_info(int index, const lic_info_coll& record) = 0;
    /// Writes the record's members over record `index` (created when
    /// missing), keeping stored values the record does not name.
    virtual int add_application_lic_info(int index, const lic_info_coll& record) = 0;
    virtual int erase_application_lic_info(int index) = 0;
    virtual int is_valid() = 0;

    virtual ~kel_lic_abstract_host_mgr() = default;

protected:
    kel_lic_abstract_host_mgr() = default;
    kel_lic_abstract_host_mgr(const kel_lic_abstract_host_mgr&) = default;
    kel_lic_abstract_host_mgr& operator=(const kel_lic_abstract_host_mgr&) = default;
};
