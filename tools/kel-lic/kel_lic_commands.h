// The commands of kel-lic. Each prints its result on standard output and
// answers the exit status: 0 for success, else non-zero after one line on
// standard error saying why.
#pragma once

#include <string>

namespace kel::tool {

/// The local host's four names, IP address, primary MAC with its type and
/// the MAC list.
int report_host(bool json);

/// Every record key of the store at `path` with its values and their types.
int dump_store(const std::string& path, bool json);

/// Every record another machine holds, read through the remote store.
int dump_node(const std::string& node, bool json);

/// Answers store requests on standard input through standard output, on the
/// store at `path`, until end of input.
int serve_store(const std::string& path);

} // namespace kel::tool
