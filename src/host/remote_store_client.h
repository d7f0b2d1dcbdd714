// One record operation on another machine's store: a connection through the
// remote shell to `kel-lic store serve` there, the hello, the request and
// its reply, then the connection is closed. Thread-safe: each call has its
// own connection.
#pragma once

#include <optional>
#include <string>

#include "kellicextreg/lic_info_coll.h"

namespace kel::host {

/// The reply of `node` to `request` (an operation of the store protocol);
/// nothing after one line on standard error saying why, when the node name
/// is refused, the node cannot be reached, does not answer in time, answers
/// something that is not a reply, speaks another protocol version or
/// reports an error. A record error that the node's store raised (LicError)
/// is raised here, as a local read raises it.
std::optional<lic_info_coll> remote_store_call(const std::string& node, const lic_info_coll& request);

} // namespace kel::host
