// Resolving a machine's name the way the remote host needs it. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kel::host {

/// Longest host name taken, in bytes.
inline constexpr std::size_t max_host_name_bytes = 254;

/// The name that reverse resolution gives for the first IPv4 address of
/// `name`; nothing when either lookup fails or the answer is not a name
/// (it does not start with a letter: the resolver's numeric answer).
std::optional<std::string> resolve_dns_name(const std::string& name);

} // namespace kel::host
