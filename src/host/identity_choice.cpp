/*
 * Picks the host's identity MAC address from the routed-interface list and the adapter list, then
 * puts the pick into words and lists conditions that may make it move or collide.
 * choose_identity_mac runs the skipped-prefix test on the text forms of both lists and takes the
 * first entry that passes, or else the first entry at all. It then rebuilds the routed or adapter
 * ordering over the interfaces to find the interface behind that entry. When that interface's
 * current address is locally administered and its permanent address is usable, the permanent one
 * becomes the identity. rule_text and identity_warnings only read the resulting mac_choice with
 * the same interfaces vector, so chosen is an index valid only into that vector.
 */
#include "host/identity_choice.h"

#include <algorithm>
#include <cstring>

#include "host/local_host_mgr.h"

namespace kel::host {

namespace {

using platform::interface_info;

// Text form as kel_mac_address::to_string writes it, the same form mac_texts builds for the lists.
std::string text_of(const kel_mac_address& mac)
{
    std::string text;
    mac.to_string(text);
    return text;
}

bool skipped(const std::string& text)
{
    // Compares the first strlen(prefix) characters with the prefix; a text shorter than the prefix
    // compares unequal, so it is never skipped.
    return text.compare(0, std::strlen(kel_lic_skipped_mac_prefix), kel_lic_skipped_mac_prefix) == 0;
}

// Position of the first entry not skipped.
std::optional<std::size_t> first_kept(const std::vector<std::string>& list)
{
    // An empty list, or one where every entry is skipped, gives nullopt, which sends
    // choose_identity_mac on to its next branch.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!skipped(list[i]))
            return i;
    return std::nullopt;
}

// The interface behind entry `position` of a list built from `members` in
// their order; nothing when the interfaces no longer match the list (one
// came or went between the two readings).
std::optional<std::size_t> entry_interface(const std::vector<std::size_t>& members,
                                           const std::vector<interface_info>& interfaces, std::size_t position,
                                           const kel_mac_address& entry)
{
    // The position counts only when the interface there still carries the entry's MAC; e.g.
    // position 1 with members {4, 2} checks interfaces[2].mac against entry.
    if (position >= members.size() || interfaces[members[position]].mac != entry)
        return std::nullopt;
    return members[position];
}

std::optional<std::size_t> routed_interface(const std::vector<interface_info>& interfaces, std::size_t position,
                                            const kel_mac_address& entry)
{
    // Rebuilds the primary-list order so that position can index it: interfaces with both a MAC
    // and a route rank, by rank ascending; stable_sort keeps interface order among equal ranks.
    std::vector<std::size_t> routed;
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].mac && interfaces[i].route_rank)
            routed.push_back(i);
    std::stable_sort(routed.begin(), routed.end(), [&](std::size_t a, std::size_t b) {
        return *interfaces[a].route_rank < *interfaces[b].route_rank;
    });
    return entry_interface(routed, interfaces, position, entry);
}

std::optional<std::size_t> adapter_interface(const std::vector<interface_info>& interfaces, std::size_t position,
                                             const kel_mac_address& entry)
{
    // Adapter order is the interface order itself, keeping only interfaces that have a MAC.
    std::vector<std::size_t> adapters;
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].mac)
            adapters.push_back(i);
    return entry_interface(adapters, interfaces, position, entry);
}

// A maker's unicast address that the skipped-prefix rule would not pass over.
bool usable_permanent(const kel_mac_address& mac)
{
    // Rejects all-zero, locally administered and multicast addresses (low bit of the first byte
    // set), and those the skipped prefix would pass over, so the substitution never brings in an
    // address the list rule would refuse.
    return !mac.is_zero() && !platform::locally_administered(mac) && (mac.bytes[0] & 0x01) == 0 &&
           !skipped(text_of(mac));
}

} // namespace

mac_choice choose_identity_mac(const std::vector<kel_mac_address>& primary,
                               const std::vector<kel_mac_address>& adapters,
                               const std::vector<interface_info>& interfaces)
{
    // Both lists are handled as text, so the prefix test and the read-back below use one form.
    const std::vector<std::string> primary_texts = mac_texts(primary);
    const std::vector<std::string> adapter_texts = mac_texts(adapters);
    mac_choice choice;
    std::optional<std::size_t> position;
    const std::vector<std::string>* list = nullptr;
    // Branches are tried in order: kept routed entry, kept adapter entry, first routed entry,
    // first adapter entry; the first that applies fixes list, position, rule and type.
    if ((position = first_kept(primary_texts))) {
        list = &primary_texts;
        choice.rule = mac_rule::routed;
        choice.type = KEL_LIC_MAC_PRIMARY;
        choice.skipped = *position;
    } else if ((position = first_kept(adapter_texts))) {
        list = &adapter_texts;
        choice.rule = mac_rule::adapter;
        choice.type = KEL_LIC_MAC_ADAPTER_LIST;
        // Every primary entry was skipped here, or the first branch would have run, so the count
        // is all of them plus the adapter entries before position; e.g. 2 primary entries and
        // position 1 give 3.
        choice.skipped = *position + primary_texts.size();
    } else if (!primary_texts.empty()) {
        // Only skipped entries: the first one still beats nothing.
        list = &primary_texts;
        // skipped stays 0 in both fallbacks, so rule_text adds no passed-over count for them.
        position = 0;
        choice.rule = mac_rule::routed_fallback;
        choice.type = KEL_LIC_MAC_PRIMARY;
    } else if (!adapter_texts.empty()) {
        list = &adapter_texts;
        position = 0;
        choice.rule = mac_rule::adapter_fallback;
        choice.type = KEL_LIC_MAC_ADAPTER_LIST;
    } else {
        // Both lists empty: the default choice, with type KEL_LIC_MAC_NONE, rule none and no
        // chosen interface.
        return choice;
    }
    // Read back from its text, as stored registrations were made.
    choice.listed_mac.from_string((*list)[*position].c_str());
    // listed_mac keeps the list's address even when the permanent address later replaces mac.
    choice.mac = choice.listed_mac;
    // The list pointer decides which ordering to rebuild; position counts within that one list,
    // unlike skipped, which may include the primary entries.
    const bool from_routes = list == &primary_texts;
    choice.chosen = from_routes ? routed_interface(interfaces, *position, choice.listed_mac)
                                : adapter_interface(interfaces, *position, choice.listed_mac);
    // With no matching interface, the listed address stays the identity unchanged.
    if (choice.chosen) {
        const interface_info& chosen = interfaces[*choice.chosen];
        // Substitution needs all three: the current address locally administered, a permanent
        // address reported, and that address usable.
        if (platform::locally_administered(choice.listed_mac) && chosen.permanent_mac &&
            usable_permanent(*chosen.permanent_mac)) {
            choice.mac = *chosen.permanent_mac;
            choice.permanent = true;
        }
    }
    return choice;
}

std::string rule_text(const mac_choice& choice, const std::vector<interface_info>& interfaces)
{
    // Without a matched interface the sentences use a generic phrase in place of a name.
    const std::string name = choice.chosen ? interfaces[*choice.chosen].name : std::string("an interface");
    std::string text;
    switch (choice.rule) {
    case mac_rule::routed:
        text = name + " carries the preferred IPv4 default route (lowest metric)";
        break;
    case mac_rule::adapter:
        text = "no interface with an IPv4 default route has a usable hardware address, so the first adapter: " + name +
               " (devices before virtual interfaces, then by interface index)";
        break;
    case mac_rule::routed_fallback:
        text = "every address starts with " + std::string(kel_lic_skipped_mac_prefix) +
               ", so the first routed one: " + name;
        break;
    case mac_rule::adapter_fallback:
        text = "every address starts with " + std::string(kel_lic_skipped_mac_prefix) +
               " and no interface is routed, so the first adapter: " + name;
        break;
    case mac_rule::none:
        // Returns at once: choose_identity_mac leaves skipped and permanent at their defaults in
        // this case, so no suffix could apply.
        return "no interface has a hardware address";
    }
    // Suffixes follow a fixed order: the passed-over count first, then the permanent-address note.
    if (choice.skipped > 0)
        text += "; " + std::to_string(choice.skipped) + " address(es) starting with " +
                std::string(kel_lic_skipped_mac_prefix) + " passed over";
    if (choice.permanent)
        text += "; its current address " + text_of(choice.listed_mac) +
                " is locally administered, so its permanent address " + text_of(choice.mac) + " is the identity";
    return text;
}

std::vector<identity_warning> identity_warnings(const mac_choice& choice, const std::vector<interface_info>& interfaces,
                                                const platform::host_names& names)
{
    std::vector<identity_warning> warnings;
    // At most one of these two: a missing MAC is reported in place of the locally-administered
    // note.
    if (choice.type == KEL_LIC_MAC_NONE)
        warnings.push_back({"no_mac", "no interface has a hardware address: the identity is " + text_of(choice.mac)});
    else if (platform::locally_administered(choice.mac))
        warnings.push_back({"locally_administered",
                            "the chosen MAC address " + text_of(choice.mac) +
                                " is locally administered (random, or set by software): it may change when the "
                                "interface reconnects or is re-created, and registrations bound to it stop matching"});
    const bool any_adapter =
        std::any_of(interfaces.begin(), interfaces.end(), [](const interface_info& i) { return i.mac.has_value(); });
    // any_adapter is needed because all_of is true when no interface has a MAC; interfaces without
    // a MAC are ignored, so the warning needs at least one MAC-bearing interface, and all of those
    // must be veth.
    if (any_adapter && std::all_of(interfaces.begin(), interfaces.end(), [](const interface_info& i) {
            return !i.mac || i.kind == platform::link_kind::veth;
        }))
        warnings.push_back({"container", "every adapter is a veth: this looks like a container, whose identity "
                                         "changes when it is re-created, and whose clones share one"});
    const bool any_ipv4 =
        std::any_of(interfaces.begin(), interfaces.end(), [](const interface_info& i) { return !i.ipv4.empty(); });
    // The chosen-interface check runs only when some interface has IPv4, so at most one no_ipv4
    // warning is made.
    if (!any_ipv4)
        warnings.push_back({"no_ipv4", "no interface has an IPv4 address"});
    else if (choice.chosen && interfaces[*choice.chosen].ipv4.empty())
        warnings.push_back({"no_ipv4", "the chosen interface " + interfaces[*choice.chosen].name +
                                           " has no IPv4 address: the identity is not the interface the machine "
                                           "talks on"});
    // An empty name gets its own wording; any name without a dot counts as not fully qualified.
    if (names.dns_full.empty())
        warnings.push_back({"not_fully_qualified", "the machine's name could not be found: requests carry "
                                                   "\"localhost\" as HOSTNAME"});
    else if (names.dns_full.find('.') == std::string::npos)
        warnings.push_back(
            {"not_fully_qualified", "the name \"" + names.dns_full +
                                        "\" is not fully qualified: requests carry it as HOSTNAME, and machines of "
                                        "different domains with one short name look alike"});
    return warnings;
}

} // namespace kel::host
