// The manager lists what its hosts gave and is silent about a host that
// gave nothing: an empty store, an unreachable node and a file that is not
// a store all look alike there. kel-lic tells them apart, so that an
// administrator never reads "nothing stored" where nothing could be read.
#pragma once

#include <string>
#include <vector>

namespace kel::tool {

/// Checks each source that contributed no application (this machine when
/// `nodes` is empty, else each node; `host_of` gives the node of each
/// application listed). Prints one line per failed source on standard
/// error; answers exit_ok, exit_error (this machine's store cannot be read)
/// or exit_node_unreachable.
int check_silent_sources(const std::vector<std::string>& nodes, const std::vector<int>& host_of);

/// Before anything leaves the machine: this machine's store can be written
/// (or made). Prints why not and answers exit_error, else exit_ok, so that
/// no registration is made on the server that could not be kept here.
int check_store_writable();

} // namespace kel::tool
