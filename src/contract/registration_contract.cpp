/*
 * Implements the release check, the request field list and the signed text, each a pure function
 * of its arguments.
 */
#include "contract/registration_contract.h"

namespace kel::contract {

int version_level(std::string_view kel_version)
{
    if (kel_version.size() != 3 || kel_version[0] != 'R')
        return -1;
    const char tens = kel_version[1];
    const char ones = kel_version[2];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9')
        return -1;
    // The two digits make the release: "R17" gives 17 and level 1, "R16" gives level 0, and "R28"
    // or "R07" gives -1.
    const int release = (tens - '0') * 10 + (ones - '0');
    if (release == 16)
        return 0;
    return release >= 17 && release <= 27 ? 1 : -1;
}

std::vector<const char*> request_fields(int level)
{
    std::vector<const char*> names{field::customer, field::application, field::kel_version,
                                   field::company,  field::purpose,     field::alki};
    // Level 0 yields nine names and level 1 yields ten, with MACType placed before MACAddress.
    if (level >= 1)
        names.push_back(field::mac_type);
    names.insert(names.end(), {field::mac_address, field::ip_address, field::hostname});
    return names;
}

std::string registration_message(int alki, std::string_view kel_version, std::string_view hostname,
                                 std::string_view mac_address, int purpose, int serial, std::string_view reg_date)
{
    std::string text = std::to_string(alki);
    // Nothing escapes a "|" inside a part: alki 3, "R17", host "h", MAC "m", purpose 2 and serial
    // 5 give "3|R17|h|m|2|5|" followed by reg_date.
    for (const std::string_view part : {std::string_view("|"), kel_version, std::string_view("|"), hostname,
                                        std::string_view("|"), mac_address, std::string_view("|")})
        text += part;
    text += std::to_string(purpose);
    text += '|';
    text += std::to_string(serial);
    text += '|';
    text += reg_date;
    return text;
}

} // namespace kel::contract
