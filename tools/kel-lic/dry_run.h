// --dry-run: the records a run would send, printed instead of sent.
#pragma once

#include "kel-lic/json_output.h"

class kel_lic_reg_mgr;

namespace kel::tool {

/// Prints the batches `manager` would send now (every field of every
/// request, a block per batch and request) or, when `out` is active, one
/// JSON object; sends nothing. Returns the exit status: 0.
int print_dry_run(const kel_lic_reg_mgr& manager, json_output& out);

} // namespace kel::tool
