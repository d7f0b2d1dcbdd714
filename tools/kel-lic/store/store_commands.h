// The commands of kel-lic-store: the two that work on the store file itself,
// below the record model the library exports. kel-lic runs this program for
// `kel-lic store serve` and `kel-lic store dump`.
#pragma once

#include <string>

namespace kel::tool {

/// Every record key of the store at `path` with its values and their types.
int dump_store(const std::string& path, bool json);

/// Answers store requests on standard input through standard output, on the
/// store at `path`, until end of input.
int serve_store(const std::string& path);

} // namespace kel::tool
