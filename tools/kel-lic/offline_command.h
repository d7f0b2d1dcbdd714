// kel-lic offline: registration of machines that cannot reach the server,
// by a request file carried out and a reply file carried back.
#pragma once

#include <string>
#include <vector>

namespace kel::tool {

struct offline_request_options {
    std::vector<std::string> nodes;
    std::vector<int> alkis;
    std::string out;
    bool json = false;
};

/// Writes the requests a run would send now for this machine (or `nodes`)
/// to a request file and remembers them as pending in this machine's store.
int offline_request(const offline_request_options& options);

struct offline_apply_options {
    std::string reply;
    std::string public_key; ///< empty: KEL_LIC_SERVER_KEY
    std::string report;
    bool json = false;
};

/// Checks a reply file against the pending requests and the server's key,
/// then stores and reads back its registrations as a run does.
int offline_apply(const offline_apply_options& options);

} // namespace kel::tool
