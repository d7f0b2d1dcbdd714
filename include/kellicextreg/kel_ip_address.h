// An IPv4 address as a plain value. Thread-safety: a value type; concurrent
// reads are safe.
#pragma once

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"

/// Four bytes in written order (network byte order): bytes[0] is the first
/// number of the dotted form. A new address is 0.0.0.0.
class kel_ip_address {
public:
    kel_ip_address() = default;
    kel_ip_address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) : bytes{a, b, c, d} {}

    /// The dotted form "%u.%u.%u.%u" (at most 15 characters).
    KELLICEXTREG_API void to_string(KELUString& out) const;

    friend bool operator==(const kel_ip_address&, const kel_ip_address&) = default;

    unsigned char bytes[4]{};
};
