// Plain lines that say why the registration server could not be used and
// what to do, printed after the library's own lines.
#pragma once

namespace kel::tool {

/// When the last failed exchange had a cause worth naming, prints one line
/// for it on standard error. Returns true when the server answered with
/// something other than a registration reply (it was reachable).
bool explain_exchange_failure();

/// Prints a line and returns false when KEL_LIC_CA_FILE names a file that
/// cannot be read.
bool check_ca_file();

} // namespace kel::tool
