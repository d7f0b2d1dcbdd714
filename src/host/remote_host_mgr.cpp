/*
 * Describes a host given by name or IPv4 address and sends its record operations to that host's
 * store server. Construction runs a chain of populate steps. Each step clears its own field, works
 * only while valid_ is still 1, and sets valid_ back to 0 when it fails, so one failed lookup
 * leaves every later name empty and the object invalid. Each record call builds a store protocol
 * request, sends it through call_node and reads the reply's Result. Records that come back are
 * unescaped by from_wire and given this host's MAC address.
 */
#include "kellicextreg/kel_lic_remote_host_mgr.h"

#include "host/host_naming.h"
#include "host/local_host_mgr.h"
#include "host/record_storage.h"
#include "host/remote_store_client.h"
#include "host/store_protocol.h"
#include "platform/name_labels.h"
#include "platform/name_resolution.h"
#include "platform/netinfo.h"

namespace kel::host {

// First looks up the name's first IPv4 address, then the name that address resolves back to. It
// returns nothing when either lookup fails, or when the answer is empty, longer than
// max_host_name_bytes, or starts with anything but an ASCII letter.
std::optional<std::string> resolve_dns_name(const std::string& name)
{
    const auto address = platform::first_ipv4_address(name);
    if (!address)
        return std::nullopt;
    auto host = platform::host_name_of(*address);
    // A numeric answer means the resolver knows no name for the address.
    if (!host || host->empty() || host->size() > max_host_name_bytes || !platform::is_ascii_letter(host->front()))
        return std::nullopt;
    return host;
}

} // namespace kel::host

using kel::platform::first_label;
using kel::platform::is_ascii_letter;

kel_lic_remote_host_mgr::kel_lic_remote_host_mgr(const KELUString& name)
{
    // A null narrow form is passed on as an empty name, which populate_host_name refuses, so the
    // object ends up invalid.
    const char* narrow = name.narrow();
    construct(narrow != nullptr ? narrow : "");
}

kel_lic_remote_host_mgr::kel_lic_remote_host_mgr(const kel_ip_address& address)
{
    KELUString text;
    address.to_string(text);
    construct(text.narrow());
}

kel_lic_remote_host_mgr::kel_lic_remote_host_mgr(const kel_lic_remote_host_mgr& other) = default;
kel_lic_remote_host_mgr& kel_lic_remote_host_mgr::operator=(const kel_lic_remote_host_mgr& other) = default;
kel_lic_remote_host_mgr::~kel_lic_remote_host_mgr() = default;

// The order is needed because each step reads fields set by earlier ones: the short DNS name and
// the domain come from the full name, and the IP and MAC addresses come from the short DNS name.
// The link is opened with the resolved DNS host name, not the name given.
void kel_lic_remote_host_mgr::construct(const std::string& name)
{
    populate_host_name(name);
    populate_netbios_hostname();
    populate_dns_full_hostname();
    populate_dns_hostname();
    populate_dns_domain();
    populate_app_lic_info_path();
    populate_ip_address();
    populate_mac_address();
    if (valid_ && dns_host_name_.length() != 0)
        link_ = std::make_shared<kel::host::remote_store_link>(dns_host_name_.narrow());
}

void kel_lic_remote_host_mgr::populate_host_name(const std::string& name)
{
    host_name_.clear();
    valid_ = 0;
    // Longer names do not fit a host name: refused rather than cut.
    if (name.empty() || name.size() > kel::host::max_host_name_bytes)
        return;
    // A name that starts with a letter keeps only its first label, so "build7.corp.example"
    // becomes "build7". Anything else, such as a dotted IPv4 address, is kept whole for the later
    // steps to resolve.
    host_name_ = is_ascii_letter(name.front()) ? *first_label(name) : name;
    valid_ = 1;
}

void kel_lic_remote_host_mgr::populate_netbios_hostname()
{
    netbios_name_ = KELUString("");
    if (!valid_)
        return;
    valid_ = 0;
    std::optional<std::string> label;
    if (is_ascii_letter(host_name_.front()))
        label = first_label(host_name_);
    else if (const auto resolved = kel::host::resolve_dns_name(host_name_))
        label = first_label(*resolved);
    if (!label)
        return;
    netbios_name_ = KELUString(label->c_str());
    valid_ = 1;
}

void kel_lic_remote_host_mgr::populate_dns_full_hostname()
{
    dns_full_name_ = KELUString("");
    if (!valid_)
        return;
    valid_ = 0;
    // The full name comes from the reverse lookup, so it can differ from host_name_ even when
    // host_name_ is a name.
    const auto resolved = kel::host::resolve_dns_name(host_name_);
    if (!resolved)
        return;
    dns_full_name_ = KELUString(resolved->c_str());
    valid_ = 1;
}

void kel_lic_remote_host_mgr::populate_dns_hostname()
{
    dns_host_name_ = KELUString("");
    if (!valid_)
        return;
    valid_ = 0;
    const auto label = first_label(dns_full_name_.narrow());
    if (!label)
        return;
    dns_host_name_ = KELUString(label->c_str());
    valid_ = 1;
}

void kel_lic_remote_host_mgr::populate_dns_domain()
{
    dns_domain_ = KELUString("");
    if (!valid_)
        return;
    valid_ = 0;
    // A full name with no domain part fails here and leaves the object invalid, even though the
    // names before it were found.
    const auto domain = kel::platform::domain_part(dns_full_name_.narrow());
    if (!domain)
        return;
    dns_domain_ = KELUString(domain->c_str());
    valid_ = 1;
}

void kel_lic_remote_host_mgr::populate_app_lic_info_path()
{
    base_path_ = valid_ ? kel::host::record_base_path : "";
}

void kel_lic_remote_host_mgr::populate_ip_address()
{
    ip_address_ = kel_ip_address();
    // The address is resolved again from the short DNS name. Not finding one leaves the default
    // address and does not change valid_.
    if (!valid_ || dns_host_name_.length() == 0)
        return;
    if (const auto address = kel::platform::first_ipv4_address(dns_host_name_.narrow()))
        ip_address_ = kel_ip_address((*address)[0], (*address)[1], (*address)[2], (*address)[3]);
}

void kel_lic_remote_host_mgr::populate_mac_address()
{
    mac_address_ = kel_mac_address();
    mac_type_ = KEL_LIC_MAC_NONE;
    if (!valid_ || dns_host_name_.length() == 0)
        return;
    const auto address = kel::platform::first_ipv4_address(dns_host_name_.narrow());
    if (!address)
        return;
    if (const auto mac = kel::platform::neighbour_mac(*address)) {
        mac_address_ = *mac;
        mac_type_ = KEL_LIC_MAC_PRIMARY;
    }
}

int kel_lic_remote_host_mgr::is_valid()
{
    return valid_;
}

int kel_lic_remote_host_mgr::get_netbios_hostname(KELUString& name)
{
    name = KELUString("");
    return is_valid() ? kel::host::copy_name(netbios_name_, name) : 0;
}

int kel_lic_remote_host_mgr::get_dns_hostname(KELUString& name)
{
    name = KELUString("");
    return is_valid() ? kel::host::copy_name(dns_host_name_, name) : 0;
}

int kel_lic_remote_host_mgr::get_dns_full_hostname(KELUString& name)
{
    name = KELUString("");
    return is_valid() ? kel::host::copy_name(dns_full_name_, name) : 0;
}

int kel_lic_remote_host_mgr::get_dns_domain(KELUString& name)
{
    name = KELUString("");
    return is_valid() ? kel::host::copy_name(dns_domain_, name) : 0;
}

int kel_lic_remote_host_mgr::get_ip_address(kel_ip_address& address)
{
    if (!is_valid())
        return 0;
    address = ip_address_;
    // The default address stands for none found, so a valid host without a resolved address still
    // returns 0.
    return ip_address_ == kel_ip_address() ? 0 : 1;
}

int kel_lic_remote_host_mgr::get_mac_address(kel_mac_address& address, kel_lic_mac_type& type)
{
    if (!is_valid())
        return 0;
    address = mac_address_;
    type = mac_type_;
    return mac_type_ != KEL_LIC_MAC_NONE ? 1 : 0;
}

int kel_lic_remote_host_mgr::get_mac_addresses(lic_info_array& addresses)
{
    addresses.clear();
    if (!is_valid() || mac_type_ == KEL_LIC_MAC_NONE)
        return 0;
    std::string text;
    mac_address_.to_string(text);
    addresses.add_string(text.c_str());
    return 1;
}

namespace {

namespace proto = kel::host::store_protocol;

lic_info_coll request_of(const char* op)
{
    lic_info_coll request;
    request.add_string(proto::field_op, op);
    return request;
}

lic_info_coll request_of(const char* op, int index)
{
    lic_info_coll request = request_of(op);
    request.add_integer(proto::field_index, index);
    return request;
}

// Returns 1 only for a reply whose Result is the Integer 1. No reply, a missing Result, or any
// other type or value gives 0.
int result_of(const std::optional<lic_info_coll>& reply)
{
    if (!reply)
        return 0;
    const lic_info* result = reply->find(proto::field_result);
    return result != nullptr && result->get_type() == lic_type_integer && result->get_integer() == 1 ? 1 : 0;
}

} // namespace

// There is a link only for a valid host with a DNS host name. Without one, every record call
// returns 0 and no node is contacted.
std::optional<lic_info_coll> kel_lic_remote_host_mgr::call_node(const lic_info_coll& request)
{
    if (!is_valid() || !link_)
        return std::nullopt;
    return link_->call(request);
}

// The node's Result is returned even when Records is missing or is not an array, so a 1 can come
// with an empty list. Items that are not collections, or that from_wire rejects, are skipped one
// by one.
int kel_lic_remote_host_mgr::read_records(const lic_info_coll& request, lic_info_array& records)
{
    records.clear();
    const auto reply = call_node(request);
    const int result = result_of(reply);
    const lic_info* list = reply ? reply->find(proto::field_records) : nullptr;
    if (result != 1 || list == nullptr || list->get_type() != lic_type_array)
        return result;
    const lic_info_array& found = list->get_array();
    for (int i = 0; i < found.get_count(); ++i) {
        const lic_info* item = found.get(i);
        if (item->get_type() != lic_type_collection)
            continue;
        auto record = proto::from_wire(item->get_coll());
        if (!record)
            continue; // not a stored record's shape: dropped whole, as an unreadable one
        // This host's MAC address overrides any MACAddress the node sent. When no MAC was found,
        // it is the default value.
        kel::host::add_mac_address(*record, mac_address_);
        records.add(*record);
    }
    return result;
}

int kel_lic_remote_host_mgr::get_company_name(KELUString& name)
{
    name = KELUString("");
    const auto reply = call_node(request_of(proto::op_company));
    if (result_of(reply) != 1)
        return 0;
    const lic_info* company = reply->find(proto::field_company);
    // Both text types are accepted. A missing Company field, or one of any other type, counts as
    // no company.
    if (company == nullptr || (company->get_type() != lic_type_wstring && company->get_type() != lic_type_string))
        return 0;
    name = company->get_type() == lic_type_wstring ? KELUString(company->get_wstring())
                                                   : KELUString(company->get_string());
    return 1;
}

int kel_lic_remote_host_mgr::get_application_lic_info(int index, lic_info_array& records)
{
    return read_records(request_of(proto::op_get, index), records);
}

int kel_lic_remote_host_mgr::get_applications_lic_info(lic_info_array& records)
{
    return read_records(request_of(proto::op_get_all), records);
}

int kel_lic_remote_host_mgr::set_application_lic_info(int index, const lic_info_coll& record)
{
    lic_info_coll request = request_of(proto::op_set, index);
    // to_wire drops members of types a store does not keep and escapes blanks and '%' in names, so
    // encode can serialize the record.
    request.add_coll(proto::field_record, proto::to_wire(record));
    return result_of(call_node(request));
}

int kel_lic_remote_host_mgr::add_application_lic_info(int index, const lic_info_coll& record)
{
    lic_info_coll request = request_of(proto::op_add, index);
    request.add_coll(proto::field_record, proto::to_wire(record));
    return result_of(call_node(request));
}

int kel_lic_remote_host_mgr::erase_application_lic_info(int index)
{
    return result_of(call_node(request_of(proto::op_erase, index)));
}
