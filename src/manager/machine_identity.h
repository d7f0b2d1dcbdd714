// Which machine a record belongs to and the identity it is sent with: the
// host's fully qualified name, MAC address and IPv4 address. Runs on the
// thread that owns the host; the name tests ask the system afresh.
#pragma once

#include <string>

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_ustring.h"
#include "kellicextreg/lic_info_coll.h"

namespace kel::manager {

/// Completes `record` with its host's identity: "localhost" (or no
/// HOSTNAME) becomes the host's full name, a missing MAC field the host's
/// primary MAC (and its type from R17 on), a missing IPAddress the host's
/// address. 0 when the address was needed and the host gave none.
int add_machine_input(kel_lic_host_mgr& host, lic_info_coll& record);

/// This machine by any of its names ("localhost", its own name in any
/// case) or addresses (loopback or one of its interfaces').
bool names_this_machine(const KELUString& name);

/// True when `stored`, a HOSTNAME kept in the store of the host given as
/// `given` (whose full name is `full`, possibly empty), names that host:
/// "localhost", the given name, the full name or its first label, compared
/// without case.
bool names_host(const KELUString& stored, const KELUString& given, const KELUString& full);

/// What tells a node apart from the others named in one list: the IPv4
/// address its host resolved the name to, or the name when it is an address,
/// else the name in lower case. Asks no resolver itself.
std::u16string node_key(const KELUString& name, kel_lic_host_mgr& host);

} // namespace kel::manager
