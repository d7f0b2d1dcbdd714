// How the library chose this machine's identity (its primary MAC address)
// from the network interfaces, and what may make that identity move or
// collide: for administrators and front ends. Asks the system afresh at
// each call; the result is plain data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_lic_abstract_host_mgr.h"
#include "kellicextreg/kel_mac_address.h"

struct kel_lic_interface_report {
    std::string name;
    int index = 0;
    std::string kind; ///< "ethernet", "wireless", "bridge", ...
    bool physical = false;
    bool up = false;
    std::optional<kel_mac_address> mac;           ///< current address
    std::optional<kel_mac_address> permanent_mac; ///< the address the device was made with
    std::vector<std::string> ipv4;                ///< "address/prefix"
    std::optional<long> route_metric;             ///< lowest metric of its IPv4 default routes
};

struct kel_lic_identity_warning {
    std::string code; ///< stable: "locally_administered", "container", "no_ipv4", "not_fully_qualified", "no_mac"
    std::string text;
};

struct kel_lic_identity_report {
    std::vector<kel_lic_interface_report> interfaces; ///< in adapter order
    std::optional<std::size_t> chosen;                ///< the interface of the identity, as an index
    /// Stable: "default_route", "adapter_list", "default_route_all_skipped",
    /// "adapter_list_all_skipped" or "none".
    std::string rule;
    std::string rule_text; ///< the rule in words, naming the interface
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    kel_mac_address mac;             ///< the identity
    kel_mac_address listed_mac;      ///< the list entry the rule took
    bool permanent_mac_used = false; ///< the permanent address replaced a locally administered one
    std::size_t skipped = 0;         ///< entries passed over for the skipped prefix
    std::vector<kel_lic_identity_warning> warnings;
};

/// True for a locally administered address (random, virtual or set by hand).
KELLICEXTREG_API bool kel_lic_locally_administered(const kel_mac_address& mac) noexcept;
/// This machine's identity and how it was chosen.
KELLICEXTREG_API kel_lic_identity_report kel_lic_explain_identity();
