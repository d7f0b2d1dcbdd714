// A 6-byte hardware address as a plain value. Thread-safety: a value type;
// concurrent reads are safe.
#pragma once

#include <string>

#include "kellicextreg/export.h"
#include "kellicextreg/kel_ustring.h"

/// Six bytes in transmission order: bytes[0] is the first pair of the text
/// form. A new address is 00:00:00:00:00:00, the answer of every failed
/// lookup.
class kel_mac_address {
public:
    kel_mac_address() = default;
    kel_mac_address(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char e,
                    unsigned char f)
        : bytes{a, b, c, d, e, f}
    {}

    /// "%02X:%02X:%02X:%02X:%02X:%02X": 17 characters, upper-case digits.
    KELLICEXTREG_API void to_string(KELUString& out) const;
    KELLICEXTREG_API void to_string(std::string& out) const;
    /// Reads six ':'-separated fields of at most two hexadecimal digits each
    /// (blanks before a field allowed, text after the sixth ignored). 1 with
    /// the bytes stored; 0 with the zero address when a field is missing.
    KELLICEXTREG_API int from_string(const char* text);

    bool is_zero() const noexcept
    {
        for (unsigned char b : bytes)
            if (b != 0)
                return false;
        return true;
    }
    friend bool operator==(const kel_mac_address&, const kel_mac_address&) = default;

    unsigned char bytes[6]{};
};
