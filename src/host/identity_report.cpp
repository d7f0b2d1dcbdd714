/*
 * Builds the public identity report: it constructs a host manager for the running system, then
 * copies each interface's details, the manager's mac_choice, its rule text and its warnings into
 * the report's own types.
 */
#include "kellicextreg/kel_lic_identity_report.h"

#include "host/identity_choice.h"
#include "host/local_host_mgr.h"

namespace {

// Maps each rule to a stable report code; none, and any value outside the enum, give "none".
const char* rule_code(kel::host::mac_rule rule)
{
    switch (rule) {
    case kel::host::mac_rule::routed:
        return "default_route";
    case kel::host::mac_rule::adapter:
        return "adapter_list";
    case kel::host::mac_rule::routed_fallback:
        return "default_route_all_skipped";
    case kel::host::mac_rule::adapter_fallback:
        return "adapter_list_all_skipped";
    case kel::host::mac_rule::none:
        break;
    }
    return "none";
}

} // namespace

bool kel_lic_locally_administered(const kel_mac_address& mac) noexcept
{
    return kel::platform::locally_administered(mac);
}

kel_lic_identity_report kel_lic_explain_identity()
{
    kel::host::kel_lic_local_host_mgr host;
    // choice and interfaces refer into host, which lives until return; report.interfaces is built
    // in the same order, so chosen indexes it too.
    const kel::host::mac_choice& choice = host.mac_choice();
    const auto& interfaces = host.interfaces();

    kel_lic_identity_report report;
    for (const auto& item : interfaces) {
        kel_lic_interface_report entry;
        entry.name = item.name;
        entry.index = item.index;
        entry.kind = kel::platform::link_kind_text(item.kind, item.kernel_kind, item.physical);
        entry.physical = item.physical;
        entry.up = item.up;
        entry.mac = item.mac;
        entry.permanent_mac = item.permanent_mac;
        entry.ipv4 = item.ipv4;
        entry.route_metric = item.route_metric;
        report.interfaces.push_back(std::move(entry));
    }
    report.chosen = choice.chosen;
    report.rule = rule_code(choice.rule);
    report.rule_text = kel::host::rule_text(choice, interfaces);
    report.type = choice.type;
    report.mac = choice.mac;
    report.listed_mac = choice.listed_mac;
    report.permanent_mac_used = choice.permanent;
    report.skipped = choice.skipped;
    for (auto& w : kel::host::identity_warnings(choice, interfaces, host.names()))
        report.warnings.push_back({std::move(w.code), std::move(w.text)});
    return report;
}
