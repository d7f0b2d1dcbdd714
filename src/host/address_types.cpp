/*
 * Text forms of the IPv4 and MAC address types: dotted decimal, colon-separated upper-case hex,
 * and a parser back from that MAC form.
 */
#include <cstdio>

#include "kellicextreg/kel_ip_address.h"
#include "kellicextreg/kel_mac_address.h"

void kel_ip_address::to_string(KELUString& out) const
{
    out = KELUString(16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void kel_mac_address::to_string(std::string& out) const
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    out = text;
}

void kel_mac_address::to_string(KELUString& out) const
{
    std::string text;
    to_string(text);
    out = KELUString(text.c_str());
}

int kel_mac_address::from_string(const char* text)
{
    unsigned int fields[6] = {};
    // %X accepts either case and text after the sixth field is ignored. Any shorter match resets
    // the address to a default-constructed one and returns 0.
    if (text != nullptr && std::sscanf(text, "%02X:%02X:%02X:%02X:%02X:%02X", &fields[0], &fields[1], &fields[2],
                                       &fields[3], &fields[4], &fields[5]) == 6) {
        for (int i = 0; i < 6; ++i)
            bytes[i] = static_cast<unsigned char>(fields[i] & 0xFF);
        return 1;
    }
    *this = kel_mac_address();
    return 0;
}
