// The manager kel-lic uses for the stored applications of this machine or
// of named network nodes.
#pragma once

#include "kellicextreg/kel_lic_reg_mgr.h"

#include <memory>
#include <string>
#include <vector>

namespace kel::tool {

/// A manager for this machine (no nodes) or for the nodes (reached through
/// the remote shell), with the stored applications of each fetched, host by
/// host. `host_of` (when given) receives, per application, the index of
/// the node it was read from.
std::unique_ptr<kel_lic_reg_mgr> manager_with_applications(const std::vector<std::string>& nodes,
                                                           std::vector<int>* host_of = nullptr);

} // namespace kel::tool
