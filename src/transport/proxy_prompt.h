// The proxy prompt behind kel_lic_set_http_proxy_prompt: the installed
// callback, or by default the controlling terminal (Cancel without one).
// Thread-safe.
#pragma once

#include <chrono>

class KELUString;

namespace kel::transport {

/// Runs the installed prompt (or the default) with the time left until
/// `deadline`; non-zero when the user confirmed. Never throws.
int run_proxy_prompt(std::chrono::steady_clock::time_point deadline, KELUString& user, KELUString& password,
                     KELUString& host, int& port) noexcept;

} // namespace kel::transport
