// The files of offline registration. A request file is a short readable
// header, a blank line and then the request body exactly as a client posts
// it, so that a maker's portal, or the service itself, can take it as it
// stands; the reply file is the reply body the service answers. Both are
// UTF-8 text with line ends, bounded in size, and nothing in them is ever
// run or used as a path. Stateless functions: safe on any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kellicextreg/kel_lic_reg_mgr.h"

namespace kel::transport {

/// The first line of a request file, its format name and version.
inline constexpr std::string_view request_file_format = "KelLicOfflineRequest 1";
/// The largest request or reply file read.
inline constexpr std::size_t offline_file_limit = kel_lic_reg_mgr::offline_file_limit;

struct request_file_header {
    std::time_t created = 0;
    std::vector<std::string> hosts; ///< the HOSTNAME of the requests, each once
    int records = 0;
};

/// The text of a request file: the header, a blank line, `body` and a line
/// end. Control characters in host names are written as '?', so that a
/// name can never add a line to the header.
std::string write_request_file(const request_file_header& header, std::string_view body);

/// The request body of `text`: what follows the header of a request file,
/// or `text` itself when it does not start with the format line.
std::string_view request_body_of(std::string_view text);

} // namespace kel::transport
