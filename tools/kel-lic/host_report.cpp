// host: the identity the library reports for this machine, and with
// --explain how it was chosen from the interfaces.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "kel-lic/exit_status.h"
#include "kel-lic/json_output.h"
#include "kel-lic/kel_lic_commands.h"
#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_lic_identity_report.h"

namespace kel::tool {

namespace {

// KEL_LIC_MAC_NONE and any type not listed give "none found".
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

// Calls the getter through the member pointer; a zero return gives an empty string, which print
// shows as "(unknown)" and JSON sends as "".
std::string name_of(kel_lic_abstract_host_mgr& host, int (kel_lic_abstract_host_mgr::*getter)(KELUString&))
{
    KELUString name;
    return (host.*getter)(name) ? std::string(name.narrow()) : std::string();
}

std::string text_of(const kel_mac_address& mac)
{
    std::string text;
    mac.to_string(text);
    return text;
}

// What `kel-lic host` shows without --explain.
struct host_view {
    std::string netbios, dns_host, dns_full, dns_domain, ip, mac;
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    std::vector<std::string> macs;
};

// The MAC's type comes back through v.type as an out parameter; the other addresses are kept as
// the library's strings, in its order.
host_view view_of(kel_lic_abstract_host_mgr& host)
{
    host_view v;
    v.netbios = name_of(host, &kel_lic_abstract_host_mgr::get_netbios_hostname);
    v.dns_host = name_of(host, &kel_lic_abstract_host_mgr::get_dns_hostname);
    v.dns_full = name_of(host, &kel_lic_abstract_host_mgr::get_dns_full_hostname);
    v.dns_domain = name_of(host, &kel_lic_abstract_host_mgr::get_dns_domain);
    kel_ip_address ip;
    host.get_ip_address(ip);
    KELUString ip_text;
    ip.to_string(ip_text);
    v.ip = ip_text.narrow();
    kel_mac_address mac;
    host.get_mac_address(mac, v.type);
    v.mac = text_of(mac);
    lic_info_array list;
    host.get_mac_addresses(list);
    for (int i = 0; i < list.get_count(); ++i)
        v.macs.emplace_back(list.get_string(i));
    return v;
}

// mac_type is sent as its number; only the text output spells it out through mac_type_text.
nlohmann::json to_json(const host_view& v)
{
    return {{"netbios_name", v.netbios},
            {"dns_hostname", v.dns_host},
            {"dns_full_hostname", v.dns_full},
            {"dns_domain", v.dns_domain},
            {"ip_address", v.ip},
            {"mac_address", v.mac},
            {"mac_type", static_cast<int>(v.type)},
            {"mac_addresses", v.macs}};
}

// Labels are padded to 18 columns; an empty value prints as "(unknown)".
void print(const host_view& v)
{
    auto line = [](const char* label, const std::string& value) {
        std::printf("%-18s %s\n", label, value.empty() ? "(unknown)" : value.c_str());
    };
    line("NetBIOS name:", v.netbios);
    line("DNS host name:", v.dns_host);
    line("DNS full name:", v.dns_full);
    line("DNS domain:", v.dns_domain);
    line("IP address:", v.ip);
    // This value always holds the type text, so this line is never "(unknown)", even with no MAC.
    line("Primary MAC:",
         v.mac + " (type " + std::to_string(static_cast<int>(v.type)) + ": " + mac_type_text(v.type) + ")");
    std::string joined;
    for (const std::string& m : v.macs)
        joined += (joined.empty() ? "" : ", ") + m;
    line("MAC addresses:", joined.empty() ? "(none)" : joined);
}

// An absent address becomes JSON null, so the key is still present.
nlohmann::json optional_mac(const std::optional<kel_mac_address>& mac)
{
    return mac ? nlohmann::json(text_of(*mac)) : nlohmann::json(nullptr);
}

// Shows the plain view plus the library's identity report. report.chosen is an optional index:
// `report.chosen == i` is false for every row when it is empty, so no interface is marked and
// "interface" is null.
int explain(json_output& out)
{
    kel_lic_host_mgr host;
    const host_view v = view_of(host);
    const kel_lic_identity_report report = kel_lic_explain_identity();
    const auto& interfaces = report.interfaces;

    if (out.active()) {
        nlohmann::json answer = to_json(v);
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            const auto& item = interfaces[i];
            list.push_back(
                {{"name", item.name},
                 {"index", item.index},
                 {"kind", item.kind},
                 {"physical", item.physical},
                 {"up", item.up},
                 {"mac", optional_mac(item.mac)},
                 {"mac_locally_administered",
                  item.mac ? nlohmann::json(kel_lic_locally_administered(*item.mac)) : nlohmann::json(nullptr)},
                 {"permanent_mac", optional_mac(item.permanent_mac)},
                 {"ipv4", item.ipv4},
                 {"route_metric", item.route_metric ? nlohmann::json(*item.route_metric) : nlohmann::json(nullptr)},
                 {"chosen", report.chosen == i}});
        }
        answer["interfaces"] = list;
        // listed_mac is null when the report found no MAC type.
        answer["choice"] = {
            {"interface", report.chosen ? nlohmann::json(interfaces[*report.chosen].name) : nlohmann::json(nullptr)},
            {"rule", report.rule},
            {"rule_text", report.rule_text},
            {"listed_mac",
             report.type == KEL_LIC_MAC_NONE ? nlohmann::json(nullptr) : nlohmann::json(text_of(report.listed_mac))},
            {"permanent_mac_used", report.permanent_mac_used},
            {"skipped", report.skipped}};
        nlohmann::json warned = nlohmann::json::array();
        for (const auto& w : report.warnings)
            warned.push_back({{"code", w.code}, {"text", w.text}});
        answer["warnings"] = warned;
        out.emit(std::move(answer), exit_ok);
        return exit_ok;
    }

    print(v);
    std::printf("\nChosen: %s\n", report.rule_text.c_str());
    // The header uses the same widths as each row; the first 2-column cell holds the ">" mark of
    // the chosen interface.
    std::printf("\n  %-2s%-16s %-9s %-19s %-19s %-6s %s\n", "", "INTERFACE", "KIND", "CURRENT MAC", "PERMANENT MAC",
                "METRIC", "IPv4");
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const auto& item = interfaces[i];
        // An interface without a MAC shows "-"; a locally administered one gets "*" appended, as
        // the legend below explains.
        std::string current = item.mac ? text_of(*item.mac) : "-";
        if (item.mac && kel_lic_locally_administered(*item.mac))
            current += "*";
        std::string addresses;
        for (const std::string& a : item.ipv4)
            addresses += (addresses.empty() ? "" : ", ") + a;
        std::printf("  %-2s%-16s %-9s %-19s %-19s %-6s %s\n", report.chosen == i ? ">" : "", item.name.c_str(),
                    item.kind.c_str(), current.c_str(), item.permanent_mac ? text_of(*item.permanent_mac).c_str() : "-",
                    item.route_metric ? std::to_string(*item.route_metric).c_str() : "-",
                    addresses.empty() ? "-" : addresses.c_str());
    }
    std::printf("  (> chosen; * locally administered; METRIC of the IPv4 default route)\n");
    // 0 here is exit_ok, the same status as the JSON branch.
    if (report.warnings.empty()) {
        std::printf("\nNo warnings.\n");
        return 0;
    }
    std::printf("\nWarnings:\n");
    for (const auto& w : report.warnings)
        std::printf("  - %s\n", w.text.c_str());
    return 0;
}

} // namespace

// With --explain the explain path takes over both text and JSON output; otherwise only the plain
// view is shown or emitted.
int report_host(bool json, bool explain_choice)
{
    json_output out(json);
    if (explain_choice)
        return explain(out);
    kel_lic_host_mgr host;
    const host_view v = view_of(host);
    if (out.active())
        out.emit(to_json(v), exit_ok);
    else
        print(v);
    return exit_ok;
}

} // namespace kel::tool
