// How the local host's primary MAC address is chosen, and what an
// administrator should know about the choice. Pure functions over the
// netinfo answers: thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kellicextreg/kel_lic_abstract_host_mgr.h"
#include "platform/netinfo.h"

namespace kel::host {

/// Which list the address came from and whether it passed the skipped
/// prefix test.
enum class mac_rule {
    routed,           ///< first default-route interface not skipped
    adapter,          ///< no routed entry qualified: first adapter not skipped
    routed_fallback,  ///< every entry skipped: the first routed one
    adapter_fallback, ///< every entry skipped, no route: the first adapter
    none,             ///< no interface with a hardware address
};

struct mac_choice {
    kel_mac_address mac; ///< the identity
    kel_lic_mac_type type = KEL_LIC_MAC_NONE;
    mac_rule rule = mac_rule::none;
    kel_mac_address listed_mac;        ///< the list entry the rule took (the interface's current address)
    std::size_t skipped = 0;           ///< entries of that list passed over for the skipped prefix
    std::optional<std::size_t> chosen; ///< the interface of the entry, as an index into the interfaces given
    bool permanent = false;            ///< the interface's permanent address replaced its current one
};

/// The choice made on the two MAC lists as before: the first routed entry
/// not starting with the skipped prefix, else the first such adapter, else
/// the first entry of either list, else none. When the interface behind
/// the entry is known (`interfaces` in adapter order, as netinfo gives
/// them) and its current address is locally administered while its
/// permanent one is a maker's address, the permanent address is the
/// identity: the current one is random or was changed, and moves.
mac_choice choose_identity_mac(const std::vector<kel_mac_address>& primary,
                               const std::vector<kel_mac_address>& adapters,
                               const std::vector<platform::interface_info>& interfaces);

/// The rule of `choice` in words, naming the interface when known.
std::string rule_text(const mac_choice& choice, const std::vector<platform::interface_info>& interfaces);

struct identity_warning {
    std::string code; ///< stable: "locally_administered", "container", "no_ipv4", "not_fully_qualified", "no_mac"
    std::string text;
};

/// What may make the identity move or collide, in a fixed order.
std::vector<identity_warning> identity_warnings(const mac_choice& choice,
                                                const std::vector<platform::interface_info>& interfaces,
                                                const platform::host_names& names);

} // namespace kel::host
