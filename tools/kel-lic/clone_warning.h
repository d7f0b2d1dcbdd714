// Machines of one run that share an identity: cloned machines would receive
// one serial between them.
#pragma once

#include <string>
#include <vector>

class lic_info_array;

namespace kel::tool {

/// Warns on standard error, before anything is sent, for each MAC address
/// (other than the empty one) and each fully qualified name that
/// applications read from different nodes carry. `host_of` gives each
/// application's node as an index into `nodes`.
void warn_about_clones(const lic_info_array& applications, const std::vector<int>& host_of,
                       const std::vector<std::string>& nodes);

} // namespace kel::tool
