// The URL kel-lic-server prints for its clients. A wildcard listening
// address ("0.0.0.0") is no address a client can use, so this machine's
// name stands in for it, or the operator names the URL.
#pragma once

#include <string>

namespace kel::server {

/// `listening_url` (as the service reports it) with a wildcard host replaced
/// by this machine's fully qualified name; empty when the machine has no
/// usable name. Other URLs are returned unchanged.
std::string public_url_for(const std::string& listening_url, const std::string& listen_host);

/// Creates the folder that will hold `file` (and any missing parent) with
/// mode 0700 when it is missing; folders already there are left as they
/// are. Throws std::runtime_error naming the folder when it cannot.
void make_private_folder_for(const std::string& file);

} // namespace kel::server
