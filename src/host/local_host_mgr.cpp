/*
 * Implements the host manager. The constructor reads host names and interfaces once from a netinfo
 * source and fixes the identity MAC through choose_identity_mac. The MAC list is asked of netinfo
 * again at each get_mac_addresses call. Record operations go straight to record_storage, with the
 * identity MAC handed along on reads.
 */
#include "host/local_host_mgr.h"

#include <algorithm>

namespace kel::host {

std::vector<std::string> mac_texts(const std::vector<kel_mac_address>& macs)
{
    std::vector<std::string> texts;
    for (const kel_mac_address& mac : macs) {
        std::string text;
        mac.to_string(text);
        texts.push_back(std::move(text));
    }
    return texts;
}

int copy_name(const KELUString& stored, KELUString& out)
{
    // The out string is cleared first, so a caller also sees an empty name on the 0 return.
    out = KELUString("");
    if (stored.length() == 0)
        return 0;
    out = stored;
    return 1;
}

} // namespace kel::host

using kel::host::copy_name;

namespace kel::host {

// Delegates to the second constructor with the system netinfo and the store path taken from the
// environment.
kel_lic_local_host_mgr::kel_lic_local_host_mgr()
    : kel_lic_local_host_mgr(kel::platform::system_netinfo(), kel::platform::store_path_from_environment())
{}

kel_lic_local_host_mgr::kel_lic_local_host_mgr(std::shared_ptr<const kel::platform::netinfo> net,
                                               std::string store_path)
    : net_(std::move(net)), base_path_(kel::host::record_base_path), store_(std::move(store_path)),
      records_(store_, base_path_)
{
    // By this point the initializer list has built store_ and then records_ in member declaration
    // order, after base_path_, so records_ sees both already set.
    names_ = net_->names();
    netbios_name_ = KELUString(names_.netbios.c_str());
    dns_host_name_ = KELUString(names_.dns_host.c_str());
    dns_full_name_ = KELUString(names_.dns_full.c_str());
    dns_domain_ = KELUString(names_.dns_domain.c_str());
    choose_primary_mac();
}

kel_lic_local_host_mgr::~kel_lic_local_host_mgr() = default;

void kel_lic_local_host_mgr::choose_primary_mac()
{
    // interfaces_ is filled first and then passed in, so mac_choice_.chosen indexes this stored
    // copy.
    interfaces_ = net_->interfaces();
    mac_choice_ = kel::host::choose_identity_mac(net_->primary_macs(), net_->adapter_macs(), interfaces_);
    mac_address_ = mac_choice_.mac;
    mac_type_ = mac_choice_.type;
}

int kel_lic_local_host_mgr::get_company_name(KELUString& name)
{
    return records_.get_company_name(*this, name);
}
int kel_lic_local_host_mgr::get_netbios_hostname(KELUString& name)
{
    return copy_name(netbios_name_, name);
}
int kel_lic_local_host_mgr::get_dns_hostname(KELUString& name)
{
    return copy_name(dns_host_name_, name);
}
int kel_lic_local_host_mgr::get_dns_full_hostname(KELUString& name)
{
    return copy_name(dns_full_name_, name);
}
int kel_lic_local_host_mgr::get_dns_domain(KELUString& name)
{
    return copy_name(dns_domain_, name);
}

int kel_lic_local_host_mgr::get_ip_address(kel_ip_address& address)
{
    address = ip_address_;
    return 1;
}

int kel_lic_local_host_mgr::get_mac_address(kel_mac_address& address, kel_lic_mac_type& type)
{
    address = mac_address_;
    type = mac_type_;
    // The address and type are written even when the type is none; only the 0 return tells the
    // caller there is no identity.
    return mac_type_ != KEL_LIC_MAC_NONE ? 1 : 0;
}

int kel_lic_local_host_mgr::get_mac_addresses(lic_info_array& addresses)
{
    addresses.clear();
    // Primary entries all stay (two routed interfaces may share a MAC);
    // adapter entries are added once, when not listed yet.
    std::vector<std::string> list = kel::host::mac_texts(net_->primary_macs());
    // An adapter entry equal to any entry already in the list is dropped, so only primary
    // duplicates survive.
    for (std::string& text : kel::host::mac_texts(net_->adapter_macs()))
        if (std::find(list.begin(), list.end(), text) == list.end())
            list.push_back(std::move(text));
    for (const std::string& text : list)
        addresses.add_string(text.c_str());
    return addresses.get_count() > 0 ? 1 : 0;
}

int kel_lic_local_host_mgr::get_application_lic_info(int index, lic_info_array& records)
{
    // The identity MAC is passed so that records read back carry the host's address in their MAC
    // field.
    return records_.get_application_lic_info(index, &mac_address_, records);
}

int kel_lic_local_host_mgr::get_applications_lic_info(lic_info_array& records)
{
    return records_.get_applications_lic_info(&mac_address_, records);
}

int kel_lic_local_host_mgr::set_application_lic_info(int index, const lic_info_coll& record)
{
    return records_.set_application_lic_info(index, record);
}

int kel_lic_local_host_mgr::add_application_lic_info(int index, const lic_info_coll& record)
{
    return records_.add_application_lic_info(index, record);
}

int kel_lic_local_host_mgr::erase_application_lic_info(int index)
{
    return records_.erase_application_lic_info(index);
}

} // namespace kel::host
