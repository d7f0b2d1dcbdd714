#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "kel-lic/kel_lic_commands.h"
#include "kellicextreg/kel_lic_host_mgr.h"

namespace kel::tool {

namespace {

const char* mac_type_text(kel_lic_mac_type type)
{
    switch (type) {
    case KEL_LIC_MAC_PRIMARY:
        return "interface with the default route";
    case KEL_LIC_MAC_ADAPTER_LIST:
        return "adapter list";
    default:
        return "none found";
    }
}

std::string name_of(kel_lic_host_mgr& host, int (kel_lic_host_mgr::*getter)(KELUString&))
{
    KELUString name;
    return (host.*getter)(name) ? std::string(name.narrow()) : std::string();
}

} // namespace

int report_host(bool json)
{
    kel_lic_host_mgr host;
    const std::string netbios = name_of(host, &kel_lic_host_mgr::get_netbios_hostname);
    const std::string dns_host = name_of(host, &kel_lic_host_mgr::get_dns_hostname);
    const std::string dns_full = name_of(host, &kel_lic_host_mgr::get_dns_full_hostname);
    const std::string dns_domain = name_of(host, &kel_lic_host_mgr::get_dns_domain);
    kel_ip_address ip;
    host.get_ip_address(ip);
    KELUString ip_text;
    ip.to_string(ip_text);
    kel_mac_address mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    host.get_mac_address(mac, type);
    std::string mac_text;
    mac.to_string(mac_text);
    lic_info_array list;
    host.get_mac_addresses(list);
    std::vector<std::string> macs;
    for (int i = 0; i < list.get_count(); ++i)
        macs.emplace_back(list.get_string(i));

    if (json) {
        const nlohmann::json out = {{"netbios_name", netbios},
                                    {"dns_hostname", dns_host},
                                    {"dns_full_hostname", dns_full},
                                    {"dns_domain", dns_domain},
                                    {"ip_address", ip_text.narrow()},
                                    {"mac_address", mac_text},
                                    {"mac_type", static_cast<int>(type)},
                                    {"mac_addresses", macs}};
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    auto line = [](const char* label, const std::string& value) {
        std::printf("%-18s %s\n", label, value.empty() ? "(unknown)" : value.c_str());
    };
    line("NetBIOS name:", netbios);
    line("DNS host name:", dns_host);
    line("DNS full name:", dns_full);
    line("DNS domain:", dns_domain);
    line("IP address:", ip_text.narrow());
    line("Primary MAC:",
         mac_text + " (type " + std::to_string(static_cast<int>(type)) + ": " + mac_type_text(type) + ")");
    std::string joined;
    for (const std::string& m : macs)
        joined += (joined.empty() ? "" : ", ") + m;
    line("MAC addresses:", joined.empty() ? "(none)" : joined);
    return 0;
}

} // namespace kel::tool
