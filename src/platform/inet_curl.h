// The inet layer over libcurl. Process-wide, shared by every exchange:
// libcurl's global state, a share handle for TLS sessions and name lookups,
// and a small pool of warm easy handles, each keeping its parsed CA store,
// so that an exchange neither parses the trust store nor makes a full TLS
// handshake again. Every exchange still opens a fresh connection and
// closes it at its end.
//
// TLS peer and host checks are always on. KEL_LIC_CA_FILE (read when an
// interface is opened) names a CA bundle trusted in addition to the system
// store. libcurl's own use of proxy variables of the environment, .netrc,
// redirects and cookies is switched off. Memory that libcurl frees is wiped
// first, so proxy credentials do not linger in the heap.
//
// Thread-safe: any number of threads may run exchanges at once.
#pragma once

#include "platform/inet.h"

namespace kel::inet {

/// The libcurl implementation.
inet_api& curl_inet_api();

} // namespace kel::inet
