// Forward and reverse IPv4 name resolution through the system resolver
// (glibc NSS: hosts file, DNS). Thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace kel::platform {

using ipv4_bytes = std::array<unsigned char, 4>;

/// The first IPv4 address that getaddrinfo gives for `name`.
std::optional<ipv4_bytes> first_ipv4_address(const std::string& name);
/// The host name getnameinfo gives for `address` (a numeric text when the
/// resolver knows no name); nothing when the call fails.
std::optional<std::string> host_name_of(const ipv4_bytes& address);

/// The address written as a dotted IPv4 literal, nothing for anything else.
std::optional<ipv4_bytes> ipv4_literal(const std::string& text);
/// True for a loopback address or one of this machine's interface addresses.
bool is_own_ipv4_address(const ipv4_bytes& address);

} // namespace kel::platform
