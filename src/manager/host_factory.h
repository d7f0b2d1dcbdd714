// How the manager reaches a host: the facade by default, or a replacement
// installed by tests and benchmarks (fixed identities, slow nodes).
// Thread-safe: hosts may be made on several threads at once.
#pragma once

#include <functional>

#include "kellicextreg/kel_lic_host_mgr.h"
#include "kellicextreg/kel_ustring.h"

namespace kel::manager {

/// Makes the host named `name`; `local` non-zero means the local machine.
using host_factory = std::function<kel_lic_host_mgr(const KELUString& name, int local)>;

/// Replaces the factory for every manager of the process; an empty one
/// restores the facade.
void set_host_factory(host_factory factory);

/// The host of `name`: the local machine when `local` is non-zero.
kel_lic_host_mgr make_host(const KELUString& name, int local);

} // namespace kel::manager
