/*
 * A facade that picks a local or a remote host manager at construction and forwards every query to
 * it. Each constructor decides once: by name through is_local_host_name, by an explicit flag, or
 * by whether the address is 127.0.0.1. The implementation is held in a shared_ptr, so copies of a
 * facade share one implementation. When creation runs out of memory or a null implementation is
 * passed in, impl_ stays empty and every forwarded call answers 0.
 */
#include "kellicextreg/kel_lic_host_mgr.h"

#include <new>

#include "host/local_host_mgr.h"
#include "kellicextreg/kel_lic_remote_host_mgr.h"
#include "platform/name_labels.h"
#include "platform/netinfo.h"

namespace {

// Creation fails only for lack of memory; the facade then answers 0.
template <class Host, class... Args>
std::shared_ptr<kel_lic_abstract_host_mgr> create(const Args&... args) noexcept
{
    try {
        return std::make_shared<Host>(args...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

kel_lic_host_mgr::kel_lic_host_mgr() : impl_(create<kel::host::kel_lic_local_host_mgr>()) {}

// A local name gets the local manager, which takes no name; every other name goes to the remote
// one.
kel_lic_host_mgr::kel_lic_host_mgr(const KELUString& name)
    : impl_(is_local_host_name(name) ? create<kel::host::kel_lic_local_host_mgr>()
                                     : create<kel_lic_remote_host_mgr>(name))
{}

kel_lic_host_mgr::kel_lic_host_mgr(const KELUString& name, int local)
    : impl_(local != 0 ? create<kel::host::kel_lic_local_host_mgr>() : create<kel_lic_remote_host_mgr>(name))
{}

kel_lic_host_mgr::kel_lic_host_mgr(const kel_ip_address& address)
    : impl_(address == kel_ip_address(127, 0, 0, 1) ? create<kel::host::kel_lic_local_host_mgr>()
                                                    : create<kel_lic_remote_host_mgr>(address))
{}

kel_lic_host_mgr::kel_lic_host_mgr(std::shared_ptr<kel_lic_abstract_host_mgr> impl) noexcept : impl_(std::move(impl)) {}

kel_lic_host_mgr::kel_lic_host_mgr(const kel_lic_host_mgr& other) = default;
kel_lic_host_mgr& kel_lic_host_mgr::operator=(const kel_lic_host_mgr& other) = default;
kel_lic_host_mgr::~kel_lic_host_mgr() = default;

int kel_lic_host_mgr::is_local_host_name(const KELUString& name)
{
    const char* narrow_text = name.narrow();
    const std::string narrow = narrow_text != nullptr ? narrow_text : "";
    // These two literals are compared case-sensitively; the NetBIOS comparisons below ignore case
    // by lowering both sides.
    if (narrow == "localhost" || narrow == "127.0.0.1")
        return 1;
    // Only the host name is needed: a whole local host would also ask the
    // resolver and list the interfaces, at every call.
    const std::string netbios = kel::platform::system_netbios_name();
    // With no NetBIOS name, only the two literals count as local.
    if (netbios.empty())
        return 0;
    const KELUString netbios_lower = KELUString(netbios.c_str()).to_lower();
    if (name.to_lower().equals(netbios_lower))
        return 1;
    // The name's first label, as first_label gives it (empty when it gives none), is compared too,
    // so a qualified name whose first label equals the NetBIOS name is local.
    const std::string label = kel::platform::first_label(narrow).value_or(std::string());
    return KELUString(label.c_str()).to_lower().equals(netbios_lower) ? 1 : 0;
}

int kel_lic_host_mgr::get_company_name(KELUString& name)
{
    // Each forwarder answers 0 without an implementation, and otherwise returns whatever the
    // implementation answers.
    return impl_ ? impl_->get_company_name(name) : 0;
}
int kel_lic_host_mgr::get_netbios_hostname(KELUString& name)
{
    return impl_ ? impl_->get_netbios_hostname(name) : 0;
}
int kel_lic_host_mgr::get_dns_hostname(KELUString& name)
{
    return impl_ ? impl_->get_dns_hostname(name) : 0;
}
int kel_lic_host_mgr::get_dns_full_hostname(KELUString& name)
{
    return impl_ ? impl_->get_dns_full_hostname(name) : 0;
}
int kel_lic_host_mgr::get_dns_domain(KELUString& name)
{
    return impl_ ? impl_->get_dns_domain(name) : 0;
}
int kel_lic_host_mgr::get_ip_address(kel_ip_address& address)
{
    return impl_ ? impl_->get_ip_address(address) : 0;
}
int kel_lic_host_mgr::get_mac_address(kel_mac_address& address, kel_lic_mac_type& type)
{
    return impl_ ? impl_->get_mac_address(address, type) : 0;
}
int kel_lic_host_mgr::get_mac_addresses(lic_info_array& addresses)
{
    return impl_ ? impl_->get_mac_addresses(addresses) : 0;
}
int kel_lic_host_mgr::get_application_lic_info(int index, lic_info_array& records)
{
    return impl_ ? impl_->get_application_lic_info(index, records) : 0;
}
int kel_lic_host_mgr::get_applications_lic_info(lic_info_array& records)
{
    return impl_ ? impl_->get_applications_lic_info(records) : 0;
}
int kel_lic_host_mgr::set_application_lic_info(int index, const lic_info_coll& record)
{
    return impl_ ? impl_->set_application_lic_info(index, record) : 0;
}
int kel_lic_host_mgr::add_application_lic_info(int index, const lic_info_coll& record)
{
    return impl_ ? impl_->add_application_lic_info(index, record) : 0;
}
int kel_lic_host_mgr::erase_application_lic_info(int index)
{
    return impl_ ? impl_->erase_application_lic_info(index) : 0;
}
int kel_lic_host_mgr::is_valid()
{
    return impl_ ? impl_->is_valid() : 0;
}
