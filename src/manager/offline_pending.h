// The requests of the last offline request file, remembered in this
// machine's store until a newer file replaces them: a reply is applied only
// when it answers them. Each request is kept as a record at its REGINDEX,
// and each network node the file was made for by name, so that the reply
// can be routed to the same nodes. Not thread-safe: one caller at a time
// per store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kellicextreg/lic_info_array.h"

namespace kel::manager {

/// "Software\KelLicOffline": the key below which the pending site lies.
inline constexpr const char* offline_pending_path = "Software\\KelLicOffline";

struct pending_site {
    lic_info_array requests;        ///< the requests, in REGINDEX order
    std::vector<std::string> nodes; ///< the network nodes; empty for this machine
};

/// Replaces the pending site of this machine's store (KEL_LIC_STORE) by
/// `site`. False when the store cannot be written; the old site may then be
/// partly gone, and no reply answers what is left of it.
bool remember_pending_site(const pending_site& site);

/// The pending site of this machine's store, or nothing when none is
/// pending or the store cannot be read.
std::optional<pending_site> read_pending_site();

} // namespace kel::manager
